// Records the customer's first answer once a person is there: after the page has been visible for
// three seconds in all, or at the first interaction with it (pointer, touch, key, scroll, focus
// of a field). A mail gateway that opens the survey link to check it, with or without running
// scripts for a moment, records nothing. The answer is the page's own link: "first-answer=1"
// posted to it, its query included (its signature, the language the page was asked in), once.
(function () {
  "use strict";

  var VISIBLE_FOR = 3000;
  var INTERACTIONS = ["pointerdown", "touchstart", "keydown", "scroll", "focusin"];

  var seen = 0; // milliseconds the page has been visible, before the current stretch
  var since = null; // when the current visible stretch began
  var timer = null;
  var posted = null; // the post, once sent

  function visible() {
    return document.visibilityState === "visible";
  }

  function stopWatching() {
    clearTimeout(timer);
    document.removeEventListener("visibilitychange", onVisibility);
    INTERACTIONS.forEach(function (name) {
      document.removeEventListener(name, record, true);
    });
  }

  function record() {
    if (posted) return;
    stopWatching();
    posted = fetch(window.location.pathname + window.location.search, {
      method: "POST",
      keepalive: true,
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: "first-answer=1",
    }).catch(function () {});
  }

  function startStretch() {
    if (since !== null || !visible()) return;
    since = Date.now();
    timer = setTimeout(record, VISIBLE_FOR - seen);
  }

  function endStretch() {
    if (since === null) return;
    seen += Date.now() - since;
    since = null;
    clearTimeout(timer);
  }

  function onVisibility() {
    if (visible()) startStretch();
    else endStretch();
  }

  // The form's answers must reach the survey after the first answer, never before it: a post of
  // the form waits for the first answer's post to be answered.
  function onSubmit(event) {
    var form = event.target;
    record();
    if (form.dataset.firstAnswerDone) return;
    event.preventDefault();
    posted.then(function () {
      form.dataset.firstAnswerDone = "1";
      if (form.requestSubmit) form.requestSubmit();
      else form.submit();
    });
  }

  document.addEventListener("visibilitychange", onVisibility);
  INTERACTIONS.forEach(function (name) {
    document.addEventListener(name, record, { capture: true, passive: true });
  });
  document.addEventListener("submit", onSubmit, true);
  startStretch();
})();
