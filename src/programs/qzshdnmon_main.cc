// qzshdnmon: the shutdown monitor (src/tools/shdnmon.h).
#include "tools/shdnmon.h"

int main(int argc, char** argv) { return qztools::ShdnmonMain(argc, argv); }
