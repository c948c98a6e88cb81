// Leaks one block on purpose; the AddressSanitizer build's test passes only
// when LeakSanitizer reports it at exit.
#include <cstdlib>

void* volatile lost;

int main() {
    lost = std::malloc(64);
    lost = nullptr;
    return 0;
}
