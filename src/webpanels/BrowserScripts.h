#pragma once
// The scripts the in-app browser puts into its pages and the calls it makes in them.
#include <QString>

namespace qv::webpanels {

// At document end, in every frame: defines window.updateInvert(num, removeBackground = true),
// which (unless removeBackground is exactly false) filters the body with
// "invert(num) brightness(1.1)", clears every element's background and inverts pictures and
// videos once more so that they keep their colours. Also gives the page a
// window.webkit.messageHandlers.swiftMessageHandler whose messages go nowhere.
QString inversionScript();

// "updateInvert(1.0, true)" and the like: `invert` gives num "1.0" or "0.0".
QString updateInvertCall(bool invert, bool removeBackground);
// "updateInvert(1.0)" or "updateInvert(0.0)".
QString updateInvertCall(bool invert);

// 32 hexadecimal digits from the system's random source: the secret that tells a script of the
// program's own from the page's.
QString scriptSecret();

// For the board page, at document creation in every frame, in a script world of the program's
// own (the page's scripts see none of it): a click of the user's on a link to a "file:" address,
// which the engine refuses to follow from a web page, is told to the program as a console message
// "<token> <address>" (console messages of that world never reach the page; `token`, a secret
// of hexadecimal digits, tells them from the page's own), whose navigation policy then decides as
// for any other navigation; the engine's own handling of that click (a refusal, or for some names a
// blank page in place of the board) is cancelled, as it is for a link that is no address at all
// (a "file:" one with "%00" in it, say). A click the page cancels itself stays cancelled.
QString boardFileLinkScript(const QString& token);

// At document creation in every frame of the browser's pages, in the page's own world: the
// page's window.open hands the address (if any) to the engine as a window without an opener and
// gives the page no window back, so that a page never holds a window to write its own script
// into; the program decides on the address as on any other new window. The page cannot put the
// engine's own function back in its place.
QString windowOpenGuardScript();

// At document creation in every frame of the browser's pages, in the page's own world: the
// frame's console methods count the page's calls by the page's own clock. Past `linesPerSecond`
// within a second they do nothing any more, and `floodLine` is written once through the engine's
// own console.error: the program hears of the flood however slowly it takes the lines, and the
// lines past the mark are never sent to it. (Counted only as they reach the program, lines that a
// busy program takes more slowly than the page writes them pile up in it first.) `floodLine` (a
// secret the page never sees) tells that line from the page's own.
QString consoleGuardScript(int linesPerSecond, const QString& floodLine);

// The script that gives the PDF viewer a white page while backgrounds are kept.
inline constexpr const char* whitePageScript = "document.body.style.backgroundColor = 'white';";

}  // namespace qv::webpanels
