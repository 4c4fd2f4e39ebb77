// Shared pieces of the product's fixed-layout dialogs.
#pragma once

#include <wx/bitmap.h>
#include <wx/gdicmn.h>

class wxDialog;
class wxWindow;

// The dialogs place their controls at fixed client pixels. windowSize is the whole window
// on the desktop the layout was drawn for (a frame of kvFrameSize()); the controls are
// fitted with kvFitLayout, the client area gets that size less the frame or what the
// fitted controls need, then the dialog is centred on its parent.
void kvFitDialog(wxDialog *dialog, wxSize windowSize);
wxSize kvFrameSize(); // 6 x 29

// The client size a fixed layout on parent needs: at least client, and a margin past
// every child.
wxSize kvCoverChildren(const wxWindow *parent, wxSize client);

// The smallest size at which this desktop draws a control whole: GTK's minimum, or the
// control's own minimum size where that is larger.
wxSize kvMinSize(wxWindow *control);

// Fits a fixed layout on parent to this desktop's controls without changing its
// arrangement: a control smaller than its minimum grows, the gaps and group boxes after
// it grow with it (a box's controls stay below its label), every edge keeps its order
// against every other edge, and a button row drawn under a group box and ending at its
// right edge keeps ending there, its buttons keeping their gaps. Returns the client size
// parent needs, at least client.
wxSize kvFitLayout(wxWindow *parent, wxSize client);

// The 25x25 faces of the browse buttons.
wxBitmap kvOpenFolderPicture();
wxBitmap kvClosedFolderPicture();

// Default height for a control of the given width.
inline wxSize kvWidth(int width) { return wxSize(width, -1); }

// The product block of the About and Welcome boxes.
wxString kvVersionText(); // "v2.01 ( orvane)"
wxBitmap kvLogoPicture(); // 147x77
wxBitmap kvTrademarkPicture(); // 11x6

// Makes the title bar's close box and Escape end the modal run with 5101 and nothing
// else, in a box that has no Cancel button (the toolkit would press OK instead).
void kvCloseAsCancel(wxDialog *dialog);
