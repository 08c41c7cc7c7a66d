#include "app/client/covered_output.hpp"

namespace client {

void CoveredOutput::asked(const std::string& label, const std::string& session) {
  std::lock_guard lock(mutex_);
  ++open_[{label, session}];
}

void CoveredOutput::answered(const std::string& label, const std::string& session) {
  std::lock_guard lock(mutex_);
  auto it = open_.find({label, session});
  if (it == open_.end()) return;
  if (--it->second <= 0) open_.erase(it);
}

bool CoveredOutput::covers(const std::string& label, const std::string& session) const {
  std::lock_guard lock(mutex_);
  return open_.count({label, session}) != 0;
}

}  // namespace client
