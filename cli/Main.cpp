#include "Cli.h"
#include "Console.h"

int main(int argc, char** argv) {
    tarvik::cli::PrepareStandardStreams();
    // As UTF-8 whatever the system's code page: an address typed is never a "?" on the wire.
    return tarvik::cli::Run(tarvik::cli::CommandLine(argc, argv));
}
