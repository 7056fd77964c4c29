#include "app/converter.h"
#include "app/option_mode.h"
#include "app/options.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    prepareProcess();
    takeArguments(&argc, &argv);
    if (wantsOptionMode(argc, argv)) return runOptionMode(argc, argv);
    return runConverter(argc, argv);
}
