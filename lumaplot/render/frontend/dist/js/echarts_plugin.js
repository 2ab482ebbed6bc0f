// Hooks of the main page only.

// Without the network the pop-up page loads the chart libraries from the local server.
function lumaplot_popup_needs_server(option, inner_html) {
  return String(inner_html).indexOf(lumaplot_server_url(option, '/resources/')) >= 0;
}

function support_popup(option, height, width, inner_html) {
  var toolbox = option['toolbox'];
  if (!toolbox) {
    return option;
  }
  // A pop-up that needs the local server asks it only when the tool is used, and says so when
  // the kernel that drew the chart is gone; a page read from a file, which has no server to
  // ask, keeps the tool hidden.
  var needs_server = lumaplot_popup_needs_server(option, inner_html), chart = myChart;
  toolbox['feature'] = toolbox['feature'] || {};
  toolbox['feature']['myPopup'] = {
    show: !needs_server || (lumaplot_page_protocol() !== 'file:' && !option['save_img']),
    title: 'Open in a new window',
    icon: 'path://M3 3h8v2H5v14h14v-6h2v8H3z M13 3h8v8h-2V6.4l-7.3 7.3-1.4-1.4L17.6 5H13z',
    onclick: function () {
      var features = 'height=' + parseInt(height, 10) + ',width=' + parseInt(width, 10);
      // Opened at once, while the click counts as the user's: a window opened later is blocked.
      var popup_window = window.open('', '_blank', features);
      if (!popup_window) {
        return;
      }
      var write = function (ready) {
        if (!ready) {
          popup_window.close();
          lumaplot_say_gone(option, chart.getDom());
          return;
        }
        popup_window.document.open();
        popup_window.document.write(inner_html);
        popup_window.document.close();
      };
      // (A page read from a file does not offer the tool; called all the same, it opens.)
      if (needs_server && lumaplot_page_protocol() !== 'file:') {
        lumaplot_server_ready(option).then(write);
      } else {
        write(true);
      }
    }
  };
  return option;
}

function lumaplot_text_width(text) {
  var canvas = lumaplot_text_width.canvas || (lumaplot_text_width.canvas = document.createElement('canvas'));
  var context = canvas.getContext('2d');
  context.font = '12px sans-serif';
  return context.measureText(String(text)).width;
}

// Once drawn, moves each listed y-axis name clear of its widest tick label.
function auto_axis_namegap(echarts_instance, auto_axis_list, axis_type) {
  var key = axis_type === '3d' ? 'yAxis3D' : 'yAxis';
  var update = [];
  auto_axis_list.forEach(function (position) {
    var gap = 30;
    if (axis_type !== '3d') {
      try {
        var axis = echarts_instance.getModel().getComponent('yAxis', position).axis;
        var widest = 0;
        axis.getViewLabels().forEach(function (label) {
          widest = Math.max(widest, lumaplot_text_width(label.formattedLabel));
        });
        gap = Math.ceil(widest) + 20;  // tick labels sit 8px off the axis line
      } catch (error) {
        gap = 40;
      }
    }
    while (update.length < position) {
      update.push({});
    }
    update[position] = {nameGap: gap};
  });
  var patch = {};
  patch[key] = update;
  echarts_instance.setOption(patch);
}

// How long a chart must stay without drawing before its image is taken for a PNG export.
var LUMAPLOT_SETTLE_MS = 600;

// Tells the process that exports this page that the page is alive, each step once: the export
// waits for its image as long as the page keeps making progress (a busy machine is slow, not
// lost). An error of the page goes with it, so that a page that never sends can say why.
function lumaplot_export_progress(option, stage, detail) {
  if (!option || !option['save_img']) {
    return;
  }
  var told = window.lumaplot_export_told = window.lumaplot_export_told || {};
  if (told[stage]) {
    return;
  }
  told[stage] = true;
  var payload = {figname: option['figname'], stage: stage};
  if (detail) {
    payload['detail'] = String(detail).slice(0, 300);
  }
  lumaplot_post(option, '/function/js_image_progress', payload);
}

if (typeof option !== 'undefined' && option && option['save_img'] && !window.lumaplot_export_watch) {
  window.lumaplot_export_watch = true;
  window.addEventListener('error', function (event) {
    lumaplot_export_progress(option, 'error', event.message || String(event.error));
  });
  lumaplot_export_progress(option, 'libraries loaded');
}

function lumaplot_send_image(echarts_instance, option) {
  if (echarts_instance.lumaplot_image_sent || echarts_instance.isDisposed()) {
    return;
  }
  echarts_instance.lumaplot_image_sent = true;
  lumaplot_export_progress(option, 'image taken');
  var url = echarts_instance.getDataURL({
    type: 'png',
    pixelRatio: 1,
    backgroundColor: option['backgroundColor'] || '#ffffff'
  });
  lumaplot_post(option, '/function/js_image_save', {figname: option['figname'], base64_str: url});
}

// Sends the drawn chart to the local server once, for a PNG export. A chart whose layout
// finishes late (a word cloud places its words one after another) reports a finished drawing
// after every step, so the image is taken only once no drawing has followed for a while.
function save_img(echarts_instance, option) {
  if (!option || !option['save_img'] || echarts_instance.lumaplot_image_sent) {
    return;
  }
  echarts_instance.lumaplot_image_seen = true;
  lumaplot_export_progress(option, 'chart drawn');
  if (!echarts_instance.lumaplot_image_watch) {
    echarts_instance.lumaplot_image_watch = true;
    echarts_instance.on('rendered', function () {
      clearTimeout(echarts_instance.lumaplot_image_timer);
    });
  }
  clearTimeout(echarts_instance.lumaplot_image_timer);
  echarts_instance.lumaplot_image_timer = setTimeout(function () {
    lumaplot_send_image(echarts_instance, option);
  }, LUMAPLOT_SETTLE_MS);
}

// A chart too large to animate can finish its first drawing before the page has attached its
// 'finished' handler, and then never reports again. Once the page has loaded, ask every chart
// that has not reported yet to draw once more, which reports 'finished' to the attached handler.
// Every page carries these scripts; the listener is attached once per document. A page whose
// chart script waited for its libraries runs it after the load: then the check starts at once.
if (!window.lumaplot_image_fallback) {
  window.lumaplot_image_fallback = true;
  var lumaplot_redraw_unreported = function() {
    setTimeout(function() {
      if (typeof echarts === 'undefined' || typeof option === 'undefined' || !option || !option['save_img']) {
        return;
      }
      document.querySelectorAll('[_echarts_instance_]').forEach(function(el) {
        var chart = echarts.getInstanceByDom(el);
        if (!chart || chart.isDisposed() || chart.lumaplot_image_sent || chart.lumaplot_image_seen) {
          return;
        }
        // A chart whose options were refused has nothing to show: it must not send a blank image.
        var drawn = chart.getOption();
        if (drawn && drawn.series && drawn.series.length) {
          chart.resize();
        }
      });
    }, 500);
  };
  if (document.readyState === 'complete') {
    lumaplot_redraw_unreported();
  } else {
    window.addEventListener('load', lumaplot_redraw_unreported);
  }
}

// Where an element draws, after its transforms. A text's box is that of its letters: a label of
// a fixed width (aligned in it, or with a background) leaves the rest of its width blank.
function lumaplot_element_rect(element) {
  var rect = null;
  var local = [];
  if (element.type === 'text' && element.childrenRef) {
    element.childrenRef().forEach(function (part) {
      if (part.type !== 'tspan') {
        return;
      }
      var piece = part.getBoundingRect().clone();
      var own = part.getLocalTransform(local);
      if (own) {
        piece.applyTransform(own);
      }
      rect = rect ? (rect.union(piece), rect) : piece;
    });
  }
  rect = rect || element.getBoundingRect().clone();
  var transform = element.getComputedTransform();
  if (transform) {
    rect.applyTransform(transform);
  }
  return rect;
}

// The union of the drawn boxes of a component's (or series') elements that the test keep accepts (all
// when none), labels drawn for an element included; null when nothing is drawn.
function lumaplot_drawn_box(chart, model, keep) {
  var view = model.mainType === 'series' ? chart.getViewOfSeriesModel(model) : chart.getViewOfComponentModel(model);
  var union = null;
  function add(element) {
    if (!element || element.invisible || element.ignore || (keep && !keep(element))) {
      return;
    }
    var rect = lumaplot_element_rect(element);
    if (rect.width > 0 && rect.height > 0) {
      union = union ? (union.union(rect), union) : rect;
    }
  }
  if (view && view.group) {
    view.group.traverse(function (element) {
      if (!element.isGroup) {
        add(element);
      }
      add(element.getTextContent ? element.getTextContent() : null);
    });
  }
  return union;
}

// An axis's tick labels (known by their animation ids) and its name.
function lumaplot_axis_label(element) {
  return String(element.anid || '').indexOf('label_') === 0;
}

function lumaplot_axis_name(chart, axis) {
  var name = axis.get('name');
  return name ? lumaplot_drawn_box(chart, axis, function (element) {
    return !lumaplot_axis_label(element) && element.style && String(element.style.text) === String(name);
  }) : null;
}

// How far a left-to-right tree reaches with its labels ({x, width}), from the node layout (the
// drawn nodes may still be on their way there).
function lumaplot_tree_reach(series) {
  var info = series.layoutInfo;
  var data = series.getData();
  var symbol = Number(series.get('symbolSize')) || 7;
  var low = Infinity;
  var high = -Infinity;
  if (!info || ['horizontal', 'LR'].indexOf(series.get('orient')) < 0) {
    return null;
  }
  data.each(function (i) {
    var layout = data.getItemLayout(i);
    var element = data.getItemGraphicEl(i);
    if (layout && element && !element.ignore) {
      var host = element.isGroup && element.childAt(0) ? element.childAt(0) : element;
      var label = host.getTextContent ? host.getTextContent() : null;
      var side = host.textConfig ? host.textConfig.position : null;
      var reach = label && !label.ignore ? symbol / 2 + 5 + label.getBoundingRect().width : 0;
      var x = info.x + layout.x;
      low = Math.min(low, x - (side === 'left' ? reach : symbol / 2));
      high = Math.max(high, x + (side === 'right' ? reach : symbol / 2));
    }
  });
  return isFinite(low) ? {x: low, width: high - low} : null;
}

function lumaplot_boxes_meet(a, b) {
  return !!(a && b && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height);
}

// A position of the option in pixels (a number, or a share of the whole); null for any other.
function lumaplot_pixels(value, whole) {
  var text = String(value);
  if (/^-?[0-9.]+%$/.test(text)) {
    return parseFloat(text) / 100 * whole;
  }
  return /^-?[0-9.]+(px)?$/.test(text) ? parseFloat(text) : null;
}

// The positions that fitting may change, as the chart's own option sets them.
var LUMAPLOT_FITTED = {grid: ['left', 'right', 'bottom'], legend: ['top'], visualMap: ['right'], xAxis: ['nameGap'],
                       series: ['left', 'right'], title: ['textStyle']};

function lumaplot_given_layout(chart) {
  var given = {};
  Object.keys(LUMAPLOT_FITTED).forEach(function (main) {
    given[main] = [];
    chart.getModel().eachComponent(main, function (component) {
      var entry = {};
      LUMAPLOT_FITTED[main].forEach(function (key) {
        var value = component.get(key);
        if (value !== undefined && value !== null) {
          // A copy: the chart merges later options into its own objects.
          entry[key] = typeof value === 'object' ? JSON.parse(JSON.stringify(value)) : value;
        }
      });
      if (main === 'title') {
        // What fitting may add to a title's text style, as it is when not fitted. Its colour is
        // the page theme's (echarts_theme.js), not the layout's: restoring it would undo a theme.
        entry.textStyle = entry.textStyle || {};
        delete entry.textStyle.color;
        ['width', 'overflow'].forEach(function (key) {
          if (entry.textStyle[key] === undefined) {
            entry.textStyle[key] = key === 'width' ? null : 'none';
          }
        });
      }
      given[main].push(entry);
    });
  });
  return given;
}

// What the drawing asks of the layout: a legend or colour bar upright on the right moved out of
// an upright toolbox's way, and the plot ended before them and before the upright toolbox; an x
// axis name moved below its (rotated) tick labels; a plot that makes room for axis tick labels and
// names that would leave the chart; plots that stood flush kept flush; a title wider than the
// chart drawn smaller; a tree narrowed until its labels fit. The option patch, or null when
// nothing needs to move.
function lumaplot_layout_patch(chart, given) {
  var width = chart.getWidth();
  var height = chart.getHeight();
  var model = chart.getModel();
  var gap = 6;
  var patch = {grid: [], legend: [], visualMap: [], xAxis: [], series: [], title: []};
  var changed = false;
  function grow(main, index, key, by, whole) {
    var start = lumaplot_pixels((given[main][index] || {})[key], whole);
    if (by > 0 && start !== null) {
      patch[main][index] = patch[main][index] || {};
      patch[main][index][key] = Math.max(Math.ceil(start + by), patch[main][index][key] || 0);
      changed = true;
    }
  }
  var tools = model.getComponent('toolbox', 0);
  var toolbox = tools && tools.get('show') !== false ? lumaplot_drawn_box(chart, tools) : null;
  var sides = [];
  if (toolbox && toolbox.height > toolbox.width && toolbox.x + toolbox.width / 2 > width / 2) {
    sides.push(toolbox);
  }
  ['legend', 'visualMap'].forEach(function (main) {
    model.eachComponent(main, function (component, index) {
      var box = component.get('show') === false || component.get('orient') === 'horizontal' ? null
        : lumaplot_drawn_box(chart, component);
      if (!box || box.x + box.width / 2 < width / 2) {
        return;
      }
      if (lumaplot_boxes_meet(box, toolbox) && main === 'legend') {
        patch.legend[index] = {top: Math.ceil(toolbox.y + toolbox.height + gap)};
        box.y = patch.legend[index].top;
        changed = true;
      } else if (lumaplot_boxes_meet(box, toolbox)) {
        var shift = box.x + box.width - toolbox.x + gap;
        grow('visualMap', index, 'right', shift, width);
        box.x -= shift;
      }
      sides.push(box);
    });
  });
  // The line a box keeps 2 pixels above: the top (less 2 pixels) of the note of a chart of a
  // sample ("n of N rows shown", a graphic text known by its name, in the lower left corner) for
  // what stands above it, the chart's edge for anything beside it.
  var graphic = model.getComponent('graphic', 0);
  var note = graphic && lumaplot_drawn_box(chart, graphic, function (el) { return el.name === 'lumaplot_sample_note'; });
  function floor(box) {
    return note && box.x < note.x + note.width + gap && note.x < box.x + box.width ? note.y - 2 : height;
  }
  var rects = [];
  model.eachComponent('grid', function (grid, index) {
    var rect = grid.coordinateSystem && grid.coordinateSystem.getRect();
    rects[index] = rect && (grid.get('width') === undefined || grid.get('width') === 'auto') ? rect : null;
    if (rects[index]) {
      sides.forEach(function (box) {
        if (box.y < rect.y + rect.height && rect.y < box.y + box.height) {
          grow('grid', index, 'right', rect.x + rect.width + gap - box.x, width);
        }
      });
    }
  });
  ['xAxis', 'yAxis'].forEach(function (main) {
    model.eachComponent(main, function (axis, index) {
      if (axis.get('show') === false) {
        return;
      }
      var grid = axis.get('gridIndex') || 0;
      var labels = lumaplot_drawn_box(chart, axis, lumaplot_axis_label);
      if (labels) {
        // Tick labels (the end labels of an x axis, long category names) inside the chart.
        grow('grid', grid, 'left', 2 - labels.x, width);
        grow('grid', grid, 'right', labels.x + labels.width + 2 - width, width);
        if (main === 'xAxis') {
          grow('grid', grid, 'bottom', labels.y + labels.height + 2 - floor(labels), height);
        }
      }
      var name = ['middle', 'center'].indexOf(axis.get('nameLocation')) >= 0 && !axis.get('nameRotate')
        ? lumaplot_axis_name(chart, axis) : null;
      if (!name) {
        return;
      }
      if (main === 'yAxis') {
        var right = axis.get('position') === 'right';
        grow('grid', grid, right ? 'right' : 'left', right ? name.x + name.width + 2 - width : 2 - name.x, width);
        return;
      }
      if (axis.get('position') === 'top') {
        return;
      }
      var shift = labels ? labels.y + labels.height + 2 - name.y : 0;
      grow('xAxis', index, 'nameGap', shift, 0);
      var moved = {x: name.x, y: name.y + Math.max(shift, 0), width: name.width, height: name.height};
      grow('grid', grid, 'bottom', moved.y + moved.height + 2 - floor(moved), height);
    });
  });
  // Plots that stood flush on a side (a chart above the histogram of its bins, charts side by
  // side in a row) keep flush: each moves as far as the one that moved most.
  ['left', 'right'].forEach(function (side) {
    var edge = function (rect) { return side === 'left' ? rect.x : rect.x + rect.width; };
    rects.forEach(function (rect, i) {
      rects.forEach(function (other, j) {
        var moved = patch.grid[j] && patch.grid[j][side];
        if (i === j || !rect || !other || !moved || Math.abs(edge(rect) - edge(other)) > 1) {
          return;
        }
        var own = lumaplot_pixels((given.grid[i] || {})[side], width);
        var other_own = lumaplot_pixels((given.grid[j] || {})[side], width);
        if (own !== null && other_own !== null) {
          grow('grid', i, side, moved - other_own, width);
        }
      });
    });
  });
  model.eachComponent('title', function (title, index) {
    var box = title.get('show') === false ? null : lumaplot_drawn_box(chart, title);
    if (!box || (box.width <= width - 2 * gap && box.x >= 0 && box.x + box.width <= width)) {
      return;
    }
    // A title drawn smaller keeps its middle: one centred off the chart's middle (over its plot)
    // has less room on one side.
    var middle = box.x + box.width / 2;
    var room = Math.max(Math.min(width - 2 * gap, 2 * Math.min(middle - gap, width - gap - middle)), 2 * gap);
    var font = Number((title.get('textStyle') || {}).fontSize) || 18;
    var size = Math.floor(font * room / box.width);
    patch.title[index] = {textStyle: size >= 10 ? {fontSize: size} : {fontSize: 10, width: room, overflow: 'truncate'}};
    changed = true;
  });
  model.eachSeries(function (series, index) {
    var reach = series.subType === 'tree' ? lumaplot_tree_reach(series) : null;
    if (reach) {
      grow('series', index, 'left', gap - reach.x, width);
      grow('series', index, 'right', reach.x + reach.width + gap - width, width);
    }
  });
  return changed ? patch : null;
}

// Every component list of the patch filled up to its last entry (an empty entry changes
// nothing); empty lists left out.
function lumaplot_dense_patch(patch) {
  var dense = {};
  Object.keys(patch).forEach(function (key) {
    if (patch[key].length) {
      dense[key] = Array.prototype.map.call(Array.apply(null, patch[key]), function (entry) { return entry || {}; });
    }
  });
  return dense;
}

// Lays the chart out for its present size: its own option's positions, then what their
// drawing asks for (lumaplot_layout_patch).
function lumaplot_fit_layout(chart) {
  if (!chart || chart.isDisposed() || !chart.getWidth() || !chart.getHeight() || !chart.getModel().getSeriesCount()) {
    return;  // hidden, or a refused option: nothing to lay out
  }
  if (typeof lumaplot_fit_box === 'function') {
    lumaplot_fit_box(chart);  // the hooks of a 3-D chart's page (echarts_gl_plugin.js)
  }
  chart.lumaplot_given = chart.lumaplot_given || lumaplot_given_layout(chart);
  var animation = chart.getModel().get('animation');
  var restored = chart.lumaplot_fitted;
  if (restored) {
    // Back to the option's own positions at once: parts moved by an animation would be
    // measured where they start from.
    var own = lumaplot_dense_patch(chart.lumaplot_given);
    own.animation = false;
    chart.setOption(own);
    chart.lumaplot_fitted = false;
  }
  var patch = null;
  try {
    patch = lumaplot_layout_patch(chart, chart.lumaplot_given);
  } catch (error) {
    patch = null;  // a chart whose parts cannot be measured keeps its own layout
  }
  if (patch || restored) {
    var update = patch ? lumaplot_dense_patch(patch) : {};
    if (restored) {
      update.animation = animation;
    }
    chart.setOption(update);
    chart.lumaplot_fitted = !!patch;
  }
}

// A chart follows the size of its element (a card narrowing with the window, a side bar that
// closes): drawn again at the new size and laid out for it. A hidden element keeps the last
// drawing; a disposed chart stops following.
function lumaplot_follow_size(chart) {
  if (!chart || chart.lumaplot_follows) {
    return;
  }
  chart.lumaplot_follows = true;
  var element = chart.getDom();
  function follow() {
    if (element.clientWidth && element.clientHeight &&
        (element.clientWidth !== chart.getWidth() || element.clientHeight !== chart.getHeight())) {
      chart.resize();
    }
    lumaplot_fit_layout(chart);
  }
  if (typeof ResizeObserver !== 'function') {
    setTimeout(follow, 0);
    return;
  }
  var observer = new ResizeObserver(function () {
    if (chart.isDisposed()) {
      observer.disconnect();
    } else {
      follow();
    }
  });
  observer.observe(element);
  lumaplot_on_dispose(chart, function () { observer.disconnect(); });
}

// Disposes of the charts whose element was taken off the page with the view or the output that
// held it (an output cleared, a panel's tab shown in place of another): the library keeps every
// chart, with its element and canvas, in a registry of its own until then. A chart whose cell
// left the page for a while (a notebook that attaches only the cells in view) keeps its drawing.
function lumaplot_dispose_gone() {
  window.lumaplot_sweep_due = false;
  var kept = [];
  (window.lumaplot_charts || []).forEach(function (chart) {
    if (chart.isDisposed()) {
      return;
    }
    var element = chart.getDom();
    if (element && (element.isConnected || (element.closest && element.closest('.jp-Cell')))) {
      kept.push(chart);
    } else {
      lumaplot_dispose(chart);
    }
  });
  window.lumaplot_charts = kept;
}

// The chart is disposed of once its element leaves the page (lumaplot_dispose_gone): one
// watcher of the document's removals serves every chart of the page.
function lumaplot_dispose_when_gone(chart) {
  if (!chart || chart.lumaplot_held) {
    return;
  }
  chart.lumaplot_held = true;
  // A chart drawn again on the element of another (a page run twice) replaces it: the page
  // emptied the element already, so the one replaced only stops its observers and its drawing
  // loop (the library's own dispose would empty the element of the new chart).
  var held = window.lumaplot_charts = (window.lumaplot_charts || []).filter(function (other) {
    if (other === chart || other.getDom() !== chart.getDom()) {
      return true;
    }
    lumaplot_stop_watching(other);
    if (other.getZr && other.getZr() && other.getZr().animation) {
      other.getZr().animation.stop();
    }
    return false;
  });
  held.push(chart);
  if (window.lumaplot_gone_watch || typeof MutationObserver !== 'function' || !document.body) {
    return;
  }
  window.lumaplot_gone_watch = new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      if (records[i].removedNodes.length) {
        if (!window.lumaplot_sweep_due) {
          window.lumaplot_sweep_due = true;
          setTimeout(lumaplot_dispose_gone, 0);
        }
        return;
      }
    }
  });
  window.lumaplot_gone_watch.observe(document.body, {childList: true, subtree: true});
}

// Every main page's chart follows its element, the first observation coming after the page's
// option is drawn, and is disposed of once its element has left the page.
if (typeof myChart !== 'undefined' && myChart) {
  lumaplot_follow_size(myChart);
  lumaplot_dispose_when_gone(myChart);
}
