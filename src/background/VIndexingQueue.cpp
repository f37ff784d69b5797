/*
 * Wake sets the shared event; RequestRebuild flags first, then wakes.
 */
#include "background/VIndexingQueue.h"

#include "base/VEvent.h"

void VIndexingQueue::Wake() {
  m_wake.Set();
}

void VIndexingQueue::RequestRebuild() {
  m_rebuild.store(true);
  Wake();
}
