#include "commands/commands.h"
#include "core/compare/folder_changes.h"
#include "core/store/save_writer.h"
#include "core/store/store.h"

namespace tmbr {

Status cmdSw(CommandContext& ctx) {
  Platform& os = ctx.os;
  Result<std::string> store = ctx.storeFolder();
  if (!store.ok()) return store.status();
  const std::string& storePath = *store;
  // Refuse before the editor opens: a log that cannot be read is never replaced.
  if (Status s = checkLogBeforeSave(os, storePath); !s.ok()) return s;

  const std::string nameBefore = getNextSaveName(os, storePath);
  Result<TreeStatus> st =
      treeStatus(os, ctx.console, ctx.workFolder, storePath, CompareDepth::kAnyChange);
  if (!st.ok()) return st.status();
  showUnknownSavePoint(ctx, st->savePointLookup);
  if (!st->canCommitState) return Status::Failure(st->text);
  // A first save's text names every file: not held while saving (assigning
  // an empty text would keep its room).
  std::string().swap(st->text);

  const std::string messagePath = ctx.locations.newScratchPath(os) + ".txt";
  ctx.registerCleanup(messagePath);
  ctx.console.progress().clear();  // the editor takes the terminal for a while
  if (Status s = runEditor(os, messagePath); !s.ok()) return Status::Failure(s.message());

  Result<std::string> message = os.readFile(messagePath);
  const std::string msg = message.ok() ? *message : std::string();
  if (messageIsEmpty(msg)) return Status::Failure("Empty message. Can't save");

  // Others may look at the project while the editor is open; the save itself
  // is written alone. A command that came first may have saved or restored
  // the project meanwhile: this save must then still record something.
  bool waited = false;
  if (Status s = ctx.lockForWriting(waited); !s.ok()) return s;
  const std::string name = getNextSaveName(os, storePath);
  if (waited || name != nameBefore) {
    Console quiet([](std::string_view) {}, false);
    Result<TreeStatus> again =
        treeStatus(os, quiet, ctx.workFolder, storePath, CompareDepth::kAnyChange);
    if (again.ok() && !again->canCommitState) {
      return Status::Failure(
          "nothing was saved: another command changed the project while the "
          "editor was open, and " +
          getLatestLog(os, storePath) + " now holds the working folder as it is");
    }
  }
  if (Status s = innerWrite(os, ctx.console, msg, ctx.workFolder, storePath, name); !s.ok()) {
    return Status::Failure(s.message());
  }
  ctx.console.plainLine("done");
  return Status::Ok();
}

}  // namespace tmbr
