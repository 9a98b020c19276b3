// The native program: built in the next step.
#include <cstdio>
int main() {
    std::fputs("zorvane-vusk: the app shell is not part of this build yet\n", stderr);
    return 101;
}
