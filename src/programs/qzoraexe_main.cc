// qzoraexe: the database adapter daemon.
#include "server/dbadapter/qzoraexe.h"

int main(int argc, char** argv) { return OraExeMain(argc, argv); }
