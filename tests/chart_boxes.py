"""Page script shared by the browser tests that measure where a chart draws its parts:
``rect(el)``, an element's bounding box after its transforms, and ``box(view, keep)``, the
union [x, y, width, height] of a component view's drawn elements (those ``keep`` accepts), and
``tree_labels(model)``, the label text elements of the tree nodes shown."""

BOXES = """
function rect(el) {
  var r = el.getBoundingRect().clone(), t = el.getComputedTransform();
  if (t) { r.applyTransform(t); }
  return r;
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
