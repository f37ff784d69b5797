#pragma once
// VHeap: what the server asks of the C library's allocator beyond malloc and
// free. Memory a thread frees stays with the allocator's arena of that
// thread, ready for its next allocations, and is not given back to the
// system however long it lies unused: after sessions listed many records at
// once the process keeps the peak of all of them. ReturnFreeHeap gives the
// free pages of every arena back (glibc's malloc_trim); what is in use, and
// the arenas themselves, stay.
//
// Thread rules: any thread, at any time; the allocator takes each arena's
// lock in turn, so other threads' allocations wait for it a moment.

// Gives the allocator's free pages back to the system; true when any were.
bool ReturnFreeHeap();
