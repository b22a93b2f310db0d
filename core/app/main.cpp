#include "core/app/Application.h"
#include "core/app/CommandLine.h"
#include "core/AllocatorTuning.h"
#include "core/Configuration.h"
#include "core/DescriptorBudget.h"
#include "core/Logger.h"
#include "core/MemoryReturn.h"

namespace {

// A rejected command line is a failure the caller must be able to see.
constexpr int kExitRejected = 2;

int runApplication(int argc, char* argv[]) {
    Application application;
    Logger::setConsole(true, LOG_INFO);
    Configuration& configuration = *application.configuration;
    const ParseResult parsed = parseCommandLine(configuration, argc, argv);
    if (parsed != PARSE_CONTINUE) return parsed == PARSE_REJECTED ? kExitRejected : 0;
    Logger::setConsole(!configuration.logNoConsole, static_cast<int>(configuration.logLevel));
    if (!configuration.logFile.empty()) {
        Logger::openFile(configuration.logFile, static_cast<int>(configuration.logLevel));
    }
    application.descriptorBudget = startDescriptorBudget();
    // Up while the servers run, and while their teardown frees what they held.
    memoryreturn::MemoryReturn memoryReturn;
    application.createServers();
    application.createWebServer();
    int status = application.run();
    application.teardown();
    if (status == 0) Logger::info("Closed successfully");
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    allocatortuning::coalesceFreedBlocks();
    allocatortuning::returnLargeBlocks();
    int status = runApplication(argc, argv);
    Logger::close();
    return status;
}
