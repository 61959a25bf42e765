/*
 * Fills the command table with the rows that start, stop and query the broadcast and its internet
 * share. Each row takes its registered state and then its arguments through VT_ARG, so the first
 * failure returns its text before any work is done. It then calls body_starts() and hands over to
 * the function of the same name. Starting the internet share is split in two: the row reads
 * everything it needs and returns a job, and the job does the work later.
 */
#include "commands/broadcast_rows.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "broadcast/commands.hpp"
#include "broadcast/service.hpp"
#include "commands/dispatch.hpp"
#include "commands/state_names.hpp"
#include "session/app_host.hpp"
#include "session/session.hpp"

namespace vantorelle {
namespace {

using Ctx = const CommandContext&;

using namespace state_names;

// Builds a loop row: the body slot is filled and the last slot, which holds a prepare step, stays
// empty.
void row(CommandDispatcher& d, std::string name, CommandBody body) {
    d.add(CommandRow{std::move(name), CommandRuns::Loop, std::move(body), {}});
}

}  // namespace

void add_broadcast_commands(CommandDispatcher& d) {
    row(d, "start_broadcast", [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        VT_ARG(port, c.args.u16("port"));
        VT_ARG(chat, c.args.boolean("chatEnabled"));
        // Reached only when every reader above succeeded; a port of 70000 does not fit 16 bits and
        // has already been answered as an invalid argument.
        c.body_starts();
        return start_broadcast(*broadcast, session, port, chat);
    });
    row(d, "stop_broadcast", [](Ctx c) -> JsonAnswer {
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        // Stopping needs the share state as well, because stop_broadcast works on both objects.
        VT_ARG(share, c.take<InternetShareState>(kShare));
        c.body_starts();
        return stop_broadcast(*broadcast, *share);
    });
    row(d, "broadcast_status", [](Ctx c) -> JsonAnswer {
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        c.body_starts();
        return broadcast_status(*broadcast);
    });
    row(d, "broadcast_messages", [](Ctx c) -> JsonAnswer {
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        c.body_starts();
        return broadcast_messages(*broadcast);
    });
    row(d, "send_broadcast_message", [](Ctx c) -> JsonAnswer {
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        VT_ARG(author, c.args.text("author"));
        VT_ARG(text, c.args.text("text"));
        c.body_starts();
        return send_broadcast_message(*broadcast, author, text);
    });
    row(d, "clear_broadcast_chat", [](Ctx c) -> JsonAnswer {
        VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
        c.body_starts();
        return clear_broadcast_chat(*broadcast);
    });
    // The reverse of row(): the body slot is empty and the prepare step is set, so the row is
    // written out here.
    d.add(CommandRow{"start_internet_broadcast", CommandRuns::TaskPool, {},
                     [](Ctx c) -> std::expected<BlockingJob, std::string> {
                         VT_ARG(host, c.take<AppHost>(kAppHandle));
                         VT_ARG(session, c.take<Session>(kSession));
                         VT_ARG(broadcast, c.take<BroadcastState>(kBroadcast));
                         VT_ARG(share, c.take<InternetShareState>(kShare));
                         VT_ARG(port, c.args.u16("port"));
                         VT_ARG(chat, c.args.boolean("chatEnabled"));
                         c.body_starts();
                         // Captures by value, since the job outlives this call; `c` is a reference
                         // and must not be used inside it.
                         return BlockingJob([=]() -> JsonAnswer {
                             try {
                                 return start_internet_broadcast(*host, session, *broadcast, *share, port, chat);
                             } catch (const std::exception& e) {
                                 // The prefix marks a thrown failure; an error that
                                 // start_internet_broadcast returns normally is passed on without
                                 // it.
                                 return std::unexpected(fmt::format("Internet-share task failed: {}", e.what()));
                             }
                         });
                     }});
    row(d, "stop_internet_broadcast", [](Ctx c) -> JsonAnswer {
        VT_ARG(share, c.take<InternetShareState>(kShare));
        c.body_starts();
        return stop_internet_broadcast(*share);
    });
    row(d, "internet_broadcast_status", [](Ctx c) -> JsonAnswer {
        VT_ARG(share, c.take<InternetShareState>(kShare));
        c.body_starts();
        return internet_broadcast_status(*share);
    });
}

}  // namespace vantorelle
