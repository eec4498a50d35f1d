#include "app/run.hpp"

int main() {
    quenfall::run();
    return 0;
}
