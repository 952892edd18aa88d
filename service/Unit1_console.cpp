// Web console steps of the service module (placeholder until the console lands).
#include "service/Unit1.h"

namespace sorvane {

void TSorvaneServerService::start_web_console() {}
void TSorvaneServerService::end_web_console() {}
std::shared_ptr<THTTPWSServerThread> TSorvaneServerService::console_thread() const { return nullptr; }
void TSorvaneServerService::console_send_alarm_table() {}
void TSorvaneServerService::console_send_connected_clients(int) {}

}  // namespace sorvane
