// tarvik-cli on a made-up machine: the first argument is the folder its port list is read from
// (a sysfs tree of a test's own), the rest is tarvik-cli's command line.
#include "Cli.h"
#include "Console.h"

int main(int argc, char** argv) {
    tarvik::cli::PrepareStandardStreams();
    std::vector<std::string> args = tarvik::cli::CommandLine(argc, argv);
    if (args.size() < 2) return 64;
    const tarvik::cli::Machine machine{args[1]};
    args.erase(args.begin() + 1);
    return tarvik::cli::Run(args, machine);
}
