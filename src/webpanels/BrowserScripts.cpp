/*
 * Builds, as strings, the JavaScript that the browser panels put into pages and the calls they
 * make in them. The script bodies are raw string literals, and only a few values are spliced in:
 * the console guard's limit and flood line through QString::arg, the invert calls' numbers, and
 * the file-link script's token. The file-link script is put together from a prefix that declares
 * token, the shared body and a closing bracket, so the body's references to token resolve to that
 * local constant.
 */
#include "webpanels/BrowserScripts.h"

#include <QRandomGenerator>

namespace qv::webpanels {

// Wrapped in a function called at once, so only window.updateInvert and the webkit stubs are left
// on the page. Each stub level is created only where it is missing, so a page that already has any
// of them keeps its own. The loop sets inline styles only on the elements present when
// updateInvert is called.
QString inversionScript() {
    return QStringLiteral(R"JS((function () {
  window.updateInvert = function (num, removeBackground = true) {
    if (removeBackground === false) return;
    if (!document.body) return;
    document.body.style.filter = "invert(" + num + ") brightness(1.1)";
    document.body.style.background = "none";
    for (const element of document.querySelectorAll("*")) {
      element.style.background = "none";
      if (element.tagName === "IMG" || element.tagName === "VIDEO" || element.tagName === "__CANVAS")
        element.style.filter = "invert(" + num + ")";
    }
  };
  if (!window.webkit) window.webkit = {};
  if (!window.webkit.messageHandlers) window.webkit.messageHandlers = {};
  if (!window.webkit.messageHandlers.swiftMessageHandler)
    window.webkit.messageHandlers.swiftMessageHandler = { postMessage: function () {} };
})();)JS");
}

// The engine's open is taken before the page runs. A non-configurable open is left alone, since
// defineProperty on it would throw. Only the first argument is used: the target and features
// become "_blank" with "noopener,noreferrer". The about: test allows leading spaces and any case,
// so " ABOUT:blank" opens nothing.
QString windowOpenGuardScript() {
    return QStringLiteral(R"JS((function () {
  const engineOpen = window.open;
  if (typeof engineOpen !== "function" || Object.getOwnPropertyDescriptor(window, "open")?.configurable === false) return;
  const guarded = function open(url) {
    const address = url === undefined || url === null ? "" : String(url);
    // A window without an address would be the page's to fill: none is asked for.
    if (address !== "" && !/^\s*about:/i.test(address)) engineOpen.call(window, address, "_blank", "noopener,noreferrer");
    return null;
  };
  Object.defineProperty(window, "open", {value: guarded, writable: false, configurable: false, enumerable: true});
})();)JS");
}

// Each word gives exactly 8 lowercase digits, zero-padded: 0xabc gives "00000abc", so four words
// give 32.
QString scriptSecret() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString secret;
    for (const quint32 word : words) secret += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return secret;
}

// %2 is placed inside a JavaScript string in double quotes without escaping, so floodLine must
// hold no double quote, backslash or line break. The count window restarts only once 1000 ms have
// passed since it began. With a mark of 100, the 101st call inside one window sets quiet, and
// quiet is never cleared for that document. Only the console's own enumerable keys are wrapped.
QString consoleGuardScript(int linesPerSecond, const QString& floodLine) {
    return QStringLiteral(R"JS((function (mark, said) {
  const console = window.console;
  if (!console || typeof console !== "object") return;
  // Taken before the page's scripts run: what the page puts in their place later is never called.
  const apply = Reflect.apply, clock = performance.now.bind(performance), tell = console.error;
  let second = -Infinity, lines = 0, quiet = false;
  for (const name of Object.keys(console)) {
    const engine = console[name];
    if (typeof engine !== "function") continue;
    // Whoever took a method before the flood holds this one: it goes quiet as well.
    const counted = function () {
      if (quiet) return;
      const now = clock();
      if (now - second >= 1000) {
        second = now;
        lines = 0;
      }
      if (++lines > mark) {
        quiet = true;
        try { apply(tell, console, [said]); } catch (e) {}
        return;
      }
      return apply(engine, this, arguments);
    };
    try { console[name] = counted; } catch (e) {}
  }
})(%1, "%2");)JS")
        .arg(linesPerSecond)
        .arg(floodLine);
}

namespace {

// The body expects a token constant in its enclosing scope. The window flag makes a second
// injection into the same window do nothing. Both listeners can see one click, and the WeakSet
// makes sure it is handed only once. An address of '' is cancelled but never handed.
const char* const fileLinkCatcher = R"js(
  if (window.__quorvaneFileLinks) return;
  window.__quorvaneFileLinks = true;
  // The link the click landed on, also inside a shadow tree.
  function linkOf(event) {
    const path = event.composedPath ? event.composedPath() : [event.target];
    for (const node of path) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) return node;
    }
    return null;
  }
  // The file address a click of the user's follows; '' for a link that is no address at all (the
  // engine would show a blank page in place of the board for it); null for any other click.
  function fileAddressOf(event) {
    if (!event.isTrusted || event.button !== 0) return null;
    const link = linkOf(event);
    if (!link) return null;
    try {
      const address = new URL(link.href);
      return address.protocol === 'file:' ? address.href : null;
    } catch (e) {
      return '';
    }
  }
  const handed = new WeakSet();
  function hand(event, address) {
    if (handed.has(event)) return;
    handed.add(event);
    console.debug(token + ' ' + address);
  }
  // Judged once the page's own handlers have run: a click the page cancels stays cancelled, as
  // for any link. Any other is the program's to follow: the engine's own way with a file link
  // from a web page (refused, or for some names a blank page in place of the board) is not taken.
  window.addEventListener('click', (event) => {
    const address = fileAddressOf(event);
    if (address === null || event.defaultPrevented) return;
    event.preventDefault();
    if (address) hand(event, address);
  }, false);
  // A click whose way up the page stops before it reaches the window is seen here first and
  // judged once it has been dispatched.
  window.addEventListener('click', (event) => {
    const address = fileAddressOf(event);
    if (!address) return;
    setTimeout(() => {
      if (event.defaultPrevented || handed.has(event)) return;
      hand(event, address);
    }, 0);
  }, true);
)js";

}  // namespace

QString boardFileLinkScript(const QString& token) {
    // The token goes in as a plain string of hexadecimal digits.
    QString safe;
    // Only 0-9 and lowercase a-f survive, so "Ab12" becomes "b12". The token should be lowercase,
    // as scriptSecret gives it.
    for (const QChar c : token)
        if (c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))) safe += c;
    return QStringLiteral("(function () {\n  const token = '%1';\n").arg(safe) +
           QString::fromUtf8(fileLinkCatcher) + QStringLiteral("\n})();\n");
}

QString updateInvertCall(bool invert, bool removeBackground) {
    return QStringLiteral("updateInvert(%1, %2)")
        .arg(invert ? QStringLiteral("1.0") : QStringLiteral("0.0"),
             removeBackground ? QStringLiteral("true") : QStringLiteral("false"));
}

// Leaves removeBackground to the script's default of true.
QString updateInvertCall(bool invert) {
    return QStringLiteral("updateInvert(%1)").arg(invert ? QStringLiteral("1.0") : QStringLiteral("0.0"));
}

}  // namespace qv::webpanels
