// qzsvinst: the installation and registration tool (src/tools/svinst.h).
#include "tools/svinst.h"

int main(int argc, char** argv) {
  qztools::SvinstIO io;
  return qztools::SvinstMain(argc, argv, io);
}
