#include "commands.h"

namespace tavrix::tools {

int Command_Run(const CliArguments& a, const ClientApi& api, const std::atomic<bool>& interrupted) {
    Output out{a};
    return api.build == Build::Session ? Command_RunSession(out, api, interrupted)
                                       : Command_RunLegacy(out, api, interrupted);
}

} // namespace tavrix::tools
