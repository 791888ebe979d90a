/*
 * Holds the timeline page's stylesheet and script as raw text, plus a small stylesheet and a text
 * substitution for runs whose record has command lines. The script parses a JSON object from the
 * element with id run-data. That object holds a span and times in milliseconds, and a rows array.
 * From it the script draws axis ticks and a grid, one row and bar per record, and a tooltip that
 * follows the mouse or is pinned by a click. PageScriptFor returns that script, patched in two
 * places to show each row's command when asked.
 */
#include "report/html_page.h"

#include <cstring>

// --label sets one name-column width for the axis, the grid overlay and every row, so bars line up
// under the ticks. The .o-* classes must match the values the script builds as 'o-' + r.o. The c-*
// and f-* classes colour the summary cards and the failures list in the same scheme.
const char* const PageStyle = R"css(
:root { --label: 360px; --row: 22px; font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: #1d2733; background: #f4f6f9; }
* { box-sizing: border-box; }
body { margin: 0; }
header { background: #1f2a37; color: #fff; padding: 14px 24px; }
header h1 { margin: 0; font-size: 19px; font-weight: 600; }
header .sub { color: #b8c4d2; font-size: 13px; margin-top: 2px; word-break: break-all; }
main { padding: 16px 24px 40px; }
.cards { display: flex; flex-wrap: wrap; gap: 10px; margin-bottom: 16px; }
.card { background: #fff; border-radius: 8px; padding: 6px 14px 8px; min-width: 120px;
  box-shadow: 0 1px 2px rgba(0,0,0,.08); border-top: 4px solid #c9d1db; }
.card .n { font-size: 22px; font-weight: 650; line-height: 1.2; }
.card .t { font-size: 12px; color: #5b6875; }
.card.c-nonzero { border-top-color: #d64545; } .card.c-killed { border-top-color: #e08a1e; }
.card.c-running { border-top-color: #3a7bd5; } .card.c-unknown { border-top-color: #8b96a3; }
.card.c-zero { border-top-color: #2f9e5b; }
header .when { color: #e3e9f0; font-size: 13px; margin-top: 4px; }
section { background: #fff; border-radius: 8px; box-shadow: 0 1px 2px rgba(0,0,0,.08);
  margin-bottom: 16px; padding: 12px 16px; }
section h2 { font-size: 15px; margin: 0 0 8px; }
#failures { margin: 0; padding: 0 4px 0 0; list-style: none; max-height: 260px; overflow-y: auto; }
#failures li { display: grid; grid-template-columns: 240px 160px 1fr; gap: 12px; padding: 4px 0;
  border-top: 1px solid #eef1f4; }
#failures li:first-child { border-top: none; }
#failures .ending { font-weight: 600; }
#failures .code { font-variant-numeric: tabular-nums; color: #4a5663; }
#failures .f-non-zero .ending { color: #c23030; } #failures .f-killed .ending { color: #b86a0c; }
#failures a { color: inherit; text-decoration: none; word-break: break-all; }
#failures a:hover { text-decoration: underline; }
.muted { color: #6b7785; }
.notes li { margin: 2px 0; }
.legend { display: flex; gap: 16px; flex-wrap: wrap; font-size: 13px; color: #4a5663; margin-bottom: 6px; }
.legend .swatch { display: inline-block; width: 22px; height: 12px; border-radius: 3px;
  vertical-align: -1px; margin-right: 6px; }
#timeline { position: relative; background: #fff; border-radius: 8px;
  box-shadow: 0 1px 2px rgba(0,0,0,.08); }
#axis { position: sticky; top: 0; z-index: 3; display: grid; grid-template-columns: var(--label) 1fr;
  background: #fff; border-bottom: 1px solid #d7dde4; border-radius: 8px 8px 0 0; }
#axis .label { padding: 6px 10px; font-weight: 600; font-size: 12px; color: #4a5663; }
#axis svg { display: block; width: calc(100% - 10px); height: 30px; overflow: visible; }
#axis text { font-size: 11px; fill: #4a5663; }
#rows { position: relative; }
#grid { position: absolute; top: 0; bottom: 0; left: var(--label); right: 10px; pointer-events: none; }
#grid div { position: absolute; top: 0; bottom: 0; border-left: 1px solid #edf0f3; }
#grid div.mark { border-left: 1px dashed #9aa5b1; }
.row { display: grid; grid-template-columns: var(--label) 1fr; height: var(--row); cursor: pointer; }
.row:nth-child(even) { background: #fafbfc; }
.row:hover, .row.picked { background: #e8f0fb; }
.row .label { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; font-size: 12.5px;
  line-height: var(--row); padding-right: 8px; border-right: 1px solid #e3e7ec; }
.row .label .pid { color: #7b8794; font-size: 11px; margin-left: 6px; font-variant-numeric: tabular-nums; }
.row .label .tree { color: #b3bcc6; }
.lane { position: relative; margin: 0 10px 0 0; }
.bar { position: absolute; top: 4px; height: calc(var(--row) - 8px); min-width: 2px; border-radius: 3px; }
.o-0 { background: #2f9e5b; } .o-non-zero { background: #d64545; } .o-killed { background: #e08a1e; }
.o-unknown { background: repeating-linear-gradient(45deg, #9aa3ad 0 4px, #c3c9d0 4px 8px); }
.o-running { background: linear-gradient(to right, #3a7bd5 0, #3a7bd5 calc(100% - 28px), rgba(58,123,213,.15) 100%);
  border-radius: 3px 0 0 3px; }
.bar .length { position: absolute; left: 100%; margin-left: 6px; font-size: 11px; line-height: calc(var(--row) - 8px);
  color: #5b6875; white-space: nowrap; font-variant-numeric: tabular-nums; }
.bar .length.inside { left: auto; right: 30px; margin-left: 0; color: #fff; }
.bar.untimed { width: 6px; background: transparent; border: 1px dashed #8b96a3; }
#tip { position: fixed; z-index: 10; display: none; background: #1f2a37; color: #fff; padding: 8px 10px;
  border-radius: 6px; font-size: 12.5px; max-width: 560px; pointer-events: none;
  box-shadow: 0 4px 12px rgba(0,0,0,.25); }
#tip table { border-collapse: collapse; } #tip td { padding: 1px 8px 1px 0; vertical-align: top; }
#tip td:first-child { color: #a9b6c5; white-space: nowrap; } #tip td { word-break: break-all; }
#error { display: none; background: #fde8e8; color: #8a1c1c; padding: 8px 12px; border-radius: 6px; }
)css";

// window.onerror shows the error box and sets data-error on body; data-bars and data-drawn-ms are
// set when drawing ends, so the outcome is readable from attributes. Ticks fall at 1, 2, 5 or 10
// times a power of ten. A 45000 ms span gives rough 5625, power 1000 and step 10000, so ticks run
// from 0 to 40 s, labelled like "+10 s". Spans from ten minutes up use minutes. A bar's length
// moves inside it past 85% of the span. A click pins the tooltip until another click or Escape,
// and mousemove is ignored while pinned.
const char* const PageScript = R"js(
'use strict';
window.onerror = function (message) {
  var box = document.getElementById('error');
  box.textContent = 'The page could not draw the timeline: ' + message;
  box.style.display = 'block';
  document.body.setAttribute('data-error', String(message));
};
(function () {
  var data = JSON.parse(document.getElementById('run-data').textContent);
  var span = data.span > 0 ? data.span : 1;
  function percent(ms) { return (ms / span * 100).toFixed(4) + '%'; }
  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // Ticks at 1, 2 or 5 times a power of ten, about eight across.
  var rough = span / 8, power = Math.pow(10, Math.floor(Math.log10(rough)));
  var step = [1, 2, 5, 10].map(function (m) { return m * power; }).find(function (s) { return s >= rough; });
  var minutes = span >= 600000;
  var decimals = minutes ? Math.max(0, -Math.floor(Math.log10(step / 60000))) : Math.max(0, -Math.floor(Math.log10(step / 1000)));
  function tickText(ms) { return minutes ? (ms / 60000).toFixed(decimals) + ' min' : (ms / 1000).toFixed(decimals) + ' s'; }
  var svgNs = 'http://www.w3.org/2000/svg';
  var axis = document.getElementById('ticks');
  var grid = document.getElementById('grid');
  for (var k = 0; k * step <= span * (1 + 1e-9); ++k) {
    var t = k * step;
    var x = percent(t);
    var line = document.createElementNS(svgNs, 'line');
    line.setAttribute('x1', x); line.setAttribute('x2', x);
    line.setAttribute('y1', 22); line.setAttribute('y2', 30);
    line.setAttribute('stroke', '#9aa5b1');
    axis.appendChild(line);
    var label = document.createElementNS(svgNs, 'text');
    label.setAttribute('x', x); label.setAttribute('y', 17);
    label.setAttribute('text-anchor', t === 0 ? 'start' : t + step > span ? 'end' : 'middle');
    label.textContent = (t === 0 ? '' : '+') + tickText(t);
    axis.appendChild(label);
    var g = element('div'); g.style.left = x; grid.appendChild(g);
  }
  [data.runStart, data.saved].forEach(function (at) {
    if (at === null) return;
    var m = element('div', 'mark'); m.style.left = percent(at); grid.appendChild(m);
  });

  function shortDuration(ms) {
    if (ms < 1000) return Math.round(ms) + ' ms';
    if (ms < 60000) return (ms / 1000).toFixed(ms < 10000 ? 2 : 1) + ' s';
    var m = Math.floor(ms / 60000);
    return m + ' min ' + Math.round((ms - m * 60000) / 1000) + ' s';
  }
  var rows = document.getElementById('rows');
  var fragment = document.createDocumentFragment();
  data.rows.forEach(function (r, i) {
    var row = element('div', 'row');
    row.id = 'r' + r.no;
    row.setAttribute('data-index', i);
    var label = element('div', 'label');
    label.style.paddingLeft = (10 + r.depth * 16) + 'px';
    if (r.depth > 0) label.appendChild(element('span', 'tree', '\u2514 '));
    label.appendChild(element('span', 'name', r.name));
    label.appendChild(element('span', 'pid', String(r.pid)));
    label.title = r.path;
    var lane = element('div', 'lane');
    var bar = element('div', 'bar o-' + r.o + (r.timed ? '' : ' untimed'));
    bar.setAttribute('data-no', r.no);
    bar.style.left = percent(r.f);
    if (r.timed) {
      bar.style.width = percent(r.t - r.f);
      // How long, beside the bar, or inside it where the bar reaches the end.
      var length = element('span', 'length' + (r.t > span * 0.85 ? ' inside' : ''),
                           (r.o === 'running' ? '\u2265 ' : '') + shortDuration(r.t - r.f));
      bar.appendChild(length);
    }
    lane.appendChild(bar);
    row.appendChild(label);
    row.appendChild(lane);
    fragment.appendChild(row);
  });
  rows.appendChild(fragment);

  var tip = document.getElementById('tip');
  var picked = null;
  function details(r) {
    var table = element('table');
    [['Process', r.name + ' (record No. ' + r.no + ')'], ['PID', r.pid + ' (0x' + r.pidHex + ')'],
     ['Parent', r.ppid + ' (0x' + r.ppidHex + ')' + (r.parent ? ', record No. ' + r.parent : ', not recorded')],
     ['Path', r.path], ['Ended', r.ending],
     ['Exit code', r.code === null ? '\u2014' : r.code + ' (0x' + r.codeHex + ')'],
     ['Start', r.start || 'unknown'], ['End', r.end || (r.o === 'running' ? 'still running' : 'unknown')],
     ['Duration', r.duration || '\u2014']].forEach(function (pair) {
      var tr = element('tr');
      tr.appendChild(element('td', '', pair[0]));
      tr.appendChild(element('td', '', pair[1]));
      table.appendChild(tr);
    });
    return table;
  }
  function show(row, x, y) {
    var r = data.rows[row.getAttribute('data-index')];
    tip.replaceChildren(details(r));
    tip.style.display = 'block';
    var w = tip.offsetWidth, h = tip.offsetHeight;
    tip.style.left = Math.max(4, Math.min(x + 14, window.innerWidth - w - 8)) + 'px';
    tip.style.top = (y + h + 24 > window.innerHeight ? Math.max(4, y - h - 10) : y + 16) + 'px';
  }
  rows.addEventListener('mousemove', function (event) {
    var row = event.target.closest('.row');
    if (picked) return;
    if (row) show(row, event.clientX, event.clientY); else tip.style.display = 'none';
  });
  rows.addEventListener('mouseleave', function () { if (!picked) tip.style.display = 'none'; });
  rows.addEventListener('click', function (event) {
    var row = event.target.closest('.row');
    if (picked) picked.classList.remove('picked');
    picked = row && row !== picked ? row : null;
    if (picked) { picked.classList.add('picked'); show(picked, event.clientX, event.clientY); }
    else tip.style.display = 'none';
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && picked) { picked.classList.remove('picked'); picked = null; tip.style.display = 'none'; }
  });
  document.body.setAttribute('data-bars', String(data.rows.length));
  document.body.setAttribute('data-drawn-ms', performance.now().toFixed(0));
})();
)js";

// Lays out a failure entry of class with-command in two columns instead of three, with the command
// in a monospace font that may break anywhere. Its selector is more specific than #failures li in
// PageStyle, so it wins whether it comes before or after.
const char* const CommandStyle = R"css(
#failures li.with-command { grid-template-columns: 240px 1fr; row-gap: 0; }
#failures .command { font: 12.5px/1.4 ui-monospace, "Cascadia Mono", Consolas, monospace;
  word-break: break-all; }
)css";

namespace {

// The script's two places that show a row, as they read without command
// lines and as they read with them.
const struct {
  // Exact text to find in PageScript. It must match the script byte for byte, or that replacement
  // is skipped.
  const char* without;
  const char* with;
} CommandPlaces[] = {
    {"label.title = r.path;",
     "label.title = r.path + (r.command === undefined ? '' : '\\n' + r.command);"},
    {"['Path', r.path], ['Ended', r.ending],",
     "['Path', r.path], ['Command', r.command === undefined ? '\\u2014' : r.command],\n"
     "     ['Ended', r.ending],"},
};

}  // namespace

std::string PageScriptFor(bool commandLines) {
  std::string script = PageScript;
  // Without command lines, the script is exactly PageScript.
  if (!commandLines) return script;
  for (const auto& place : CommandPlaces) {
    // Only the first occurrence is replaced; each text appears once in PageScript.
    const std::size_t at = script.find(place.without);
    // A text that is not found leaves the script unchanged at that place, with no error.
    if (at != std::string::npos) script.replace(at, std::strlen(place.without), place.with);
  }
  return script;
}
