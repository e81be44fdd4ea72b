// The update page commands that the dispatcher runs (the updater plugin's are in
// page_plugin.cpp).
#include "updates/updates.hpp"

namespace korvo::updates {
namespace {

using shell::async;

constexpr std::array table{
    async<"desktop_install_update", desktop_install_update>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::updates
