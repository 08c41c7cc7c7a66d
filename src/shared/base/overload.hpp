// One visitor out of several lambdas, for std::visit over a variant:
//   std::visit(base::Overload{[](const A&) {...}, [](const B&) {...}}, v);
#pragma once

namespace base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace base
