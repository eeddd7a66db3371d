// tpkinfo: shows what a pack image file holds without splitting it.
#include <iostream>

#include "tools/tpkinfo/image_report.h"

int main(int argc, char** argv) { return tpkinfo::run_tpkinfo(argc, argv, std::cout, std::cerr); }
