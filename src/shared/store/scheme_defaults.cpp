/*
 * Fetches both ids from the models here, so settings.hpp need not include the scheme header.
 */
#include "shared/models/scheme.hpp"
#include "shared/store/settings.hpp"

namespace store {

std::string default_terminal_dark_scheme_id() {
  return models::default_scheme_id(true);
}
std::string default_terminal_light_scheme_id() {
  return models::default_scheme_id(false);
}

}  // namespace store
