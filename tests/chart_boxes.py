"""Page script shared by the browser tests that measure where a chart draws its parts:
``rect(el)``, an element's bounding box after its transforms (a text's, that of its letters),
``aligned(el)``, a label's box in the frame of its own rotation, ``box(view, keep)``, the union
[x, y, width, height] of a component view's drawn elements (those ``keep`` accepts), and
``tree_labels(model)``, the label text elements of the tree nodes shown."""

BOXES = """
function rect(el) {
  // A text's box is that of its letters, not of the width it is aligned in.
  var r = null, local = [];
  (el.type === 'text' && el.childrenRef ? el.childrenRef() : []).forEach(function (part) {
    if (part.type !== 'tspan') { return; }
    var piece = part.getBoundingRect().clone(), own = part.getLocalTransform(local);
    if (own) { piece.applyTransform(own); }
    r = r ? (r.union(piece), r) : piece;
  });
  r = r || el.getBoundingRect().clone();
  var t = el.getComputedTransform();
  if (t) { r.applyTransform(t); }
  return r;
}
// A label's box [x, y, width, height] in the frame of its own rotation: labels that an axis turns
// by one angle meet only where these boxes meet.
function aligned(el) {
  var local = null, scratch = [];
  (el.type === 'text' && el.childrenRef ? el.childrenRef() : []).forEach(function (part) {
    if (part.type !== 'tspan') { return; }
    var piece = part.getBoundingRect().clone(), own = part.getLocalTransform(scratch);
    if (own) { piece.applyTransform(own); }
    local = local ? (local.union(piece), local) : piece;
  });
  local = local || el.getBoundingRect().clone();
  var t = el.getComputedTransform() || [1, 0, 0, 1, 0, 0];
  var cx = local.x + local.width / 2, cy = local.y + local.height / 2;
  var gx = t[0] * cx + t[2] * cy + t[4], gy = t[1] * cx + t[3] * cy + t[5];
  var angle = Math.atan2(t[1], t[0]), cos = Math.cos(angle), sin = Math.sin(angle);
  var scale = Math.sqrt(t[0] * t[0] + t[1] * t[1]);
  var x = cos * gx + sin * gy, y = cos * gy - sin * gx, w = local.width * scale, h = local.height * scale;
  return [x - w / 2, y - h / 2, w, h];
}
function box(view, keep) {
  var union = null;
  if (!view || !view.group) { return null; }
  view.group.traverse(function (el) {
    if (el.isGroup || el.invisible || el.ignore || (keep && !keep(el))) { return; }
    var r = rect(el);
    if (r.width > 0 && r.height > 0) { union = union ? (union.union(r), union) : r; }
  });
  return union && [union.x, union.y, union.width, union.height];
}
function tree_labels(model) {
  var texts = [];
  model.eachSeries(function (series) {
    if (series.subType !== 'tree') { return; }
    var data = series.getData();
    data.each(function (i) {
      var el = data.getItemGraphicEl(i);
      var host = el && el.isGroup && el.childAt(0) ? el.childAt(0) : el;
      var text = host && host.getTextContent ? host.getTextContent() : null;
      if (text && !text.ignore && !el.ignore) { texts.push(text); }
    });
  });
  return texts;
}
"""


# Every copy of the chart library that a chart output loads registers itself, so that a test can
# find each chart's instance whichever copy drew it (run before the charts load).
CHART_LIBRARIES = """
window.__chart_libraries = [];
Object.defineProperty(window, 'echarts', {configurable: true,
  get: function () { return window.__chart_library; },
  set: function (value) {
    window.__chart_library = value;
    if (value && window.__chart_libraries.indexOf(value) < 0) { window.__chart_libraries.push(value); }
  }});
"""
