/*
 * Takes the given URL when it is present and valid UTF-8, otherwise the default, and reports
 * which.
 */
#include "plx/scribola/link/host_url.hpp"

#include "plx/common/utf8.hpp"

namespace plx::scribola {

HostUrlChoice choose_host_url(const char* value) {
  if (value == nullptr || !common::is_valid_utf8(value)) return {std::string(kDefaultHostUrl), false};
  return {value, true};
}

}  // namespace plx::scribola
