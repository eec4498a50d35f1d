// Native file dialogs (GtkFileChooserNative, so a desktop portal is used where
// there is one), shown on the main thread and answered there exactly once.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "app/host.hpp"

namespace quenfall::shell {

class Dialogs {
  public:
    Dialogs() = default;
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;
    ~Dialogs();

    // Neither dialog has an owner window: the commands that ask for them name none.
    // The captions "Choose a folder" and "Save" stand in where no title is given.
    void pick_folder(std::optional<std::string> title, std::function<void(DialogAnswer)> done);
    void save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done);
    // Closes the dialogs still open without answering them; their callbacks are
    // destroyed, which a waiting command sees as the end of the program.
    void clear();

    struct Open {
        Dialogs* owner;
        GtkFileChooserNative* native;
        std::function<void(DialogAnswer)> done;
    };
    // Forgets one dialog once it has answered.
    void clear_one(Open* open);

  private:
    void show(GtkFileChooserNative* native, std::function<void(DialogAnswer)> done);
    std::list<std::unique_ptr<Open>> open_;
};

}  // namespace quenfall::shell
