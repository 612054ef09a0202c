#pragma once
// Records every message box of a front end while it lives, instead of showing it; the
// program's boxes come back afterwards. `Set` is the front end's SetMessageBoxFunction,
// `Box` a record built from what a box is given: owner, title, text and icon.
#include <utility>
#include <vector>

namespace tz3test {

template <typename Box, typename Function, Function (*Set)(Function)>
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
        : previous_(Set([this](auto owner, const auto& title, const auto& text, auto icon) {
              boxes.push_back(Box{owner, title, text, icon});
          })) {}
    ~MessageBoxRecorder() { Set(std::move(previous_)); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<Box> boxes;

private:
    Function previous_;
};

}  // namespace tz3test
