#include "app/converter.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    prepareProcess();
    return runConverter(argc, argv);
}
