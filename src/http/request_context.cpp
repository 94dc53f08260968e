/*
 * Scans path variables linearly; an empty result may also be a stored empty value.
 */
#include "http/request_context.h"

namespace http {

std::string RequestContext::GetPathVariable(const std::string& name) const {
  for (const auto& pair : m_pathVariables) {
    if (pair.first == name) return pair.second;
  }
  return std::string();
}

}  // namespace http
