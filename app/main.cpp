#include "app/converter.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    prepareProcess();
    takeArguments(&argc, &argv);
    return runConverter(argc, argv);
}
