/*
 * Defines the exception's constructor, which moves both texts into its members instead of copying
 * them.
 */
#include "net/VIOException.h"

#include <utility>

VIOException::VIOException(uint32_t code, std::string errorText, std::string codeText)
    : m_code(code), m_errorText(std::move(errorText)), m_codeText(std::move(codeText)) {}
