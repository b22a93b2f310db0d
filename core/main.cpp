/*
 * Creates the application, turns on console logging at INFO level, and returns 0.
 */
#include "core/Application.h"
#include "core/Logger.h"

int main(int argc, char* argv[]) {
    Application application;
    Logger::setConsole(true, LOG_INFO);
    (void)argc;
    (void)argv;
    return 0;
}
