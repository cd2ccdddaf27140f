// The playback commands: "play", "transport" and "resume" go to the show's layers ("schedule"
// comes prepared, in engine_messages_win.cpp).
#include "server/engine.h"
#include "server/commands.h"

#include <windows.h>
#include "server/engine_layers_win.h"

bool Engine::command_play(const PlayCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().play(cmd, now, error);
}

bool Engine::command_transport(const TransportCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().transport(cmd, now, error);
}

bool Engine::command_resume(const ResumeCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().resume(cmd, now, error);
}
