// The desktop window arrives with the web view shell; until then the program
// says so plainly.
#include <iostream>

int main() {
    std::cerr << "Error: the desktop window is not built yet; use vantelo-headless\n";
    return 0;
}
