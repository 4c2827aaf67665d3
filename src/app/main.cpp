// The clipmill program: the main window and everything behind it.
#include "app/program.hpp"

int main(int argc, char** argv) { return clipmill::app::run_program(argc, argv); }
