// Program entry: one service, SorvaneServerService.
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/service_host.h"
#include "service/Unit1.h"

SORVANE_FILE_VERSION(SORVANE_VERSION_MAJOR, SORVANE_VERSION_MINOR, SORVANE_VERSION_RELEASE, SORVANE_VERSION_BUILD)

int main(int argc, char** argv) {
    sorvane::TServiceApplication application({"SorvaneServerService", "Sorvane Server"});
    // The host calls this factory to build the module: it keeps main_queue by reference for the
    // console's events, and the folder of the program path it gets is where konfig.ini is read.
    return application.Run(argc, argv, [](sorvane::TMainThreadQueue& main_queue) {
        return std::make_unique<sorvane::TSorvaneServerService>(sorvane::ProgramFilePath(), main_queue);
    });
}
