// A program that crashes as a use of a window not yet made would: a read
// through a null pointer, at an offset into the structure.
#include <cstdio>

namespace {

struct Window {
    char before[0x70];
    int height;
};

int HeightOf(const volatile Window *window) {
    return window->height;
}

} // namespace

int main(int argc, char **) {
    std::puts("crashing now");
    std::fflush(stdout);
    const volatile Window *none = argc > 100 ? new Window() : nullptr;
    return HeightOf(none);
}
