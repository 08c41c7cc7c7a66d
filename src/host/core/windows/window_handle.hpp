// An open desktop window as Core drives it: its label and the link. Made only
// for a label the link reports open (`Windows::window_handle`); the window may
// still close at any time, and an operation on a closed window fails.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host/core/desktop_link.hpp"

namespace core::windows {

class WindowHandle {
 public:
  WindowHandle(std::string label, std::shared_ptr<DesktopLink> link)
      : label_(std::move(label)), link_(std::move(link)) {}

  const std::string& label() const { return label_; }
  base::Result<void> apply(desktop_pipe::WindowOp op) const {
    return link_->window(label_, {std::move(op)});
  }
  base::Result<void> set_title(std::string title) const {
    return apply(desktop_pipe::window_op::SetTitle{std::move(title)});
  }

 private:
  std::string label_;
  std::shared_ptr<DesktopLink> link_;
};

}  // namespace core::windows
