#pragma once
// A chart shares the history that it draws. A test that keeps its own history (on the stack,
// in a fixture) hands it over through a shared pointer that owns nothing.

#include <memory>

namespace kt::test {

template <typename T> std::shared_ptr<const T> Unowned(const T& object) {
    return std::shared_ptr<const T>(std::shared_ptr<const T>(), &object);
}

} // namespace kt::test
