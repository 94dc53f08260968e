// The station executable.
#include "application/zelprocess.h"

int main(int argc, char** argv) { return ZelMain(argc, argv); }
