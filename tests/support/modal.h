// The tests' one driver of modal dialogs: a hook that sees every modal run (the
// toolkit's native choosers included, which are no top-level windows) and a timer
// that answers them as a user would.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <vector>

namespace kvgui {

// The dialogs in a modal run, innermost last. Register() and Unregister() are the owner's.
class ModalStack : public wxModalDialogHook {
public:
    wxDialog *Innermost() const { return open.empty() ? nullptr : open.back(); }
    const std::vector<wxDialog *> &Open() const { return open; }

protected:
    // Once per modal run, when it starts.
    virtual void Opened(wxDialog *) {}

    int Enter(wxDialog *dialog) override
    {
        // A file chooser's own ShowModal passes here and then the dialog's: one run.
        const bool again = !open.empty() && open.back() == dialog;
        open.push_back(dialog);
        if (!again)
            Opened(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog *dialog) override
    {
        if (!open.empty() && open.back() == dialog)
            open.pop_back();
    }

private:
    std::vector<wxDialog *> open;
};

// The first top-level window of class T that accepts. dynamic_cast, not wxDynamicCast:
// the latter's downcast of a window of another class is undefined behaviour to UBSan.
template <class T, class Accept> T *FindTopLevel(Accept accepts)
{
    for (wxWindowList::compatibility_iterator n = wxTopLevelWindows.GetFirst(); n; n = n->GetNext())
        if (T *t = dynamic_cast<T *>(n->GetData()); t != nullptr && accepts(t))
            return t;
    return nullptr;
}

template <class T> T *FindTopLevel()
{
    return FindTopLevel<T>([](T *) { return true; });
}

// A timer whose Notify answers what is open, with its modal stack registered from
// Begin to End.
class ModalDriver : public wxTimer, public ModalStack {
public:
    ~ModalDriver() override { End(); }
    void Begin(int everyMs)
    {
        if (!hooked_)
            Register();
        hooked_ = true;
        Start(everyMs);
    }
    void End()
    {
        Stop();
        if (hooked_)
            Unregister();
        hooked_ = false;
    }

protected:
    // The top-level modal window of class T, if one is shown.
    template <class T> static T *ModalOnTop()
    {
        return FindTopLevel<T>([](T *d) { return d->IsModal(); });
    }

private:
    bool hooked_ = false;
};

} // namespace kvgui
