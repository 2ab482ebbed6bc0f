// A chart follows the theme of the JupyterLab page that shows it (its own page, or the page
// that holds its frame). The chart library draws its texts in the colours of a light page:
// on a dark page every text that would read at less than 4.5:1 against what it is drawn on
// takes the page's own font colour (its CSS variables), and grid lines its border colour.
// Texts that read well keep their colour; a light page keeps the chart as drawn. Switching
// the theme in the open page switches the chart's colours too.

var LUMAPLOT_LEAST_CONTRAST = 4.5;
// Where a component draws its texts, and whether they are its headline (the page's first font
// colour) or secondary texts (its second, when that reads well enough). An axis draws its tick
// labels and name in its line's colour unless they have their own.
var LUMAPLOT_AXIS_TEXTS = [[['axisLabel', 'color'], 2], [['nameTextStyle', 'color'], 2]];
var LUMAPLOT_THEMED_TEXTS = {
  title: [[['textStyle', 'color'], 1], [['subtextStyle', 'color'], 2]],
  legend: [[['textStyle', 'color'], 1], [['pageTextStyle', 'color'], 2]],
  xAxis: LUMAPLOT_AXIS_TEXTS,
  yAxis: LUMAPLOT_AXIS_TEXTS,
  singleAxis: LUMAPLOT_AXIS_TEXTS,
  parallelAxis: LUMAPLOT_AXIS_TEXTS,
  radiusAxis: LUMAPLOT_AXIS_TEXTS,
  angleAxis: LUMAPLOT_AXIS_TEXTS,
  radar: [[['axisName', 'color'], 2]],
  visualMap: [[['textStyle', 'color'], 2]],
  dataZoom: [[['textStyle', 'color'], 2]],
  toolbox: [[['iconStyle', 'borderColor'], 2]]
};
// Series whose labels stand on the chart's ground (not inside a bar or a cell), and where
// they keep a colour of their own: a tree's node labels are black.
var LUMAPLOT_GROUND_LABELS = ['tree', 'line', 'scatter'];
var LUMAPLOT_LABEL_PLACES = [['label', 'color'], ['label', 'borderColor'], ['leaves', 'label', 'color'],
                             ['endLabel', 'color']];
var LUMAPLOT_SPLIT_LINES = ['xAxis', 'yAxis', 'singleAxis', 'radiusAxis', 'angleAxis', 'xAxis3D', 'yAxis3D', 'zAxis3D'];

function lumaplot_rgba(text) {
  // A colour of any CSS form as [r, g, b, a]; null for none (or a gradient, read elsewhere).
  if (typeof text !== 'string' || !text || text === 'none') {
    return null;
  }
  var probe = lumaplot_rgba.probe = lumaplot_rgba.probe || document.createElement('canvas').getContext('2d');
  probe.fillStyle = 'rgba(1, 2, 3, 0.5)';
  probe.fillStyle = text;
  var value = String(probe.fillStyle);
  if (value.charAt(0) === '#') {
    return [parseInt(value.substr(1, 2), 16), parseInt(value.substr(3, 2), 16), parseInt(value.substr(5, 2), 16), 1];
  }
  var parts = value.replace(/[^0-9.,]/g, '').split(',').map(Number);
  if (parts[0] === 1 && parts[1] === 2 && parts[2] === 3 && parts[3] === 0.5 && text.split(' ').join('') !== 'rgba(1,2,3,0.5)') {
    return null;  // not a colour the canvas reads
  }
  return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
}

function lumaplot_over(top, below) {
  var alpha = top[3] + below[3] * (1 - top[3]);
  if (!alpha) {
    return [0, 0, 0, 0];
  }
  return [0, 1, 2].map(function (i) {
    return (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / alpha;
  }).concat([alpha]);
}

function lumaplot_contrast(text, ground) {
  function luminance(colour) {
    var l = colour.slice(0, 3).map(function (v) {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  }
  var a = luminance(lumaplot_over(text, ground)), b = luminance(ground);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function lumaplot_host_document() {
  // The page that shows the chart: that of its frame's element when the chart is in a frame
  // of the same origin.
  try {
    if (window.frameElement && window.frameElement.ownerDocument) {
      return window.frameElement.ownerDocument;
    }
  } catch (error) {
    // a frame of another origin: its own page
  }
  return document;
}

function lumaplot_page_is_dark() {
  var body = lumaplot_host_document().body;
  return !!body && body.getAttribute('data-jp-theme-light') === 'false';
}

function lumaplot_ground(chart) {
  // What the chart draws on: its own background over its element's, that over its
  // ancestors', up through the frame that holds it; the page's own colour where none shows.
  var layers = [lumaplot_rgba(chart.getModel().get('backgroundColor'))];
  var node = chart.getDom();
  while (node) {
    var view = node.ownerDocument.defaultView;
    for (var el = node; el && el.nodeType === 1; el = el.parentElement) {
      var style = view.getComputedStyle(el);
      var colour = lumaplot_rgba(style.backgroundColor);
      if (colour) {
        colour[3] *= Number(style.opacity);
        layers.push(colour);
      }
    }
    try {
      node = view.frameElement;
    } catch (error) {
      node = null;
    }
  }
  var host = lumaplot_host_document();
  var base = lumaplot_rgba(host.defaultView.getComputedStyle(host.body).getPropertyValue('--jp-layout-color0').trim());
  var ground = base && base[3] === 1 ? base : [17, 17, 17, 1];
  for (var i = layers.length - 1; i >= 0; i--) {
    if (layers[i]) {
      ground = lumaplot_over(layers[i], ground);
    }
  }
  return ground;
}

function lumaplot_page_colours() {
  var host = lumaplot_host_document();
  var style = host.defaultView.getComputedStyle(host.body);
  function read(name, fallback) {
    var value = style.getPropertyValue(name).trim();
    return lumaplot_rgba(value) ? value : fallback;
  }
  return {1: read('--jp-ui-font-color1', 'rgba(255, 255, 255, 0.87)'),
          2: read('--jp-ui-font-color2', 'rgba(255, 255, 255, 0.54)'),
          line: read('--jp-border-color2', '#424242')};
}

function lumaplot_readable(colour, ground, rank, page) {
  // The page's font colour of that rank when it reads on the ground, else its first; plain
  // white or black when neither does (a page of colours of its own).
  var choices = rank === 2 ? [page[2], page[1]] : [page[1]];
  for (var i = 0; i < choices.length; i++) {
    if (lumaplot_contrast(lumaplot_rgba(choices[i]), ground) >= LUMAPLOT_LEAST_CONTRAST) {
      return choices[i];
    }
  }
  return lumaplot_contrast([255, 255, 255, 1], ground) >= lumaplot_contrast([0, 0, 0, 1], ground) ? '#ffffff' : '#000000';
}

function lumaplot_get(object, path) {
  for (var i = 0; object && i < path.length; i++) {
    object = object[path[i]];
  }
  return object;
}

function lumaplot_put(patch, main, index, path, value) {
  // The component main's index-th entry gets the value at the path: the entries before
  // it stay as they are (empty objects merge into them unchanged). A graphic text is named by
  // its id.
  if (main === 'graphic') {
    patch.graphic = patch.graphic || [{elements: []}];
    patch.graphic[0].elements.push({id: index, style: {fill: value}});
    return;
  }
  var list = patch[main] = patch[main] || [];
  while (list.length <= index) {
    list.push({});
  }
  var object = list[index];
  for (var i = 0; i < path.length - 1; i++) {
    object = object[path[i]] = object[path[i]] || {};
  }
  object[path[path.length - 1]] = value;
}

function lumaplot_entries(option, main) {
  var entries = option[main];
  return entries === undefined || entries === null ? [] : (Array.isArray(entries) ? entries : [entries]);
}

function lumaplot_text_colours(option) {
  // Every themed place of the chart as [component, index, path, colour drawn, rank]; a 3-D
  // axis draws its labels and name in its line's colour unless they have their own.
  var places = [];
  Object.keys(LUMAPLOT_THEMED_TEXTS).forEach(function (main) {
    lumaplot_entries(option, main).forEach(function (entry, index) {
      var line = lumaplot_get(entry, ['axisLine', 'lineStyle', 'color']);
      LUMAPLOT_THEMED_TEXTS[main].forEach(function (place) {
        var colour = lumaplot_get(entry, place[0]);
        if (!colour && place[0][0] !== 'textStyle' && place[0][0] !== 'subtextStyle') {
          colour = line;
        }
        if (typeof colour === 'string') {
          places.push([main, index, place[0], colour, place[1]]);
        }
      });
    });
  });
  var grid = lumaplot_entries(option, 'grid3D')[0] || {};
  ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (main) {
    lumaplot_entries(option, main).forEach(function (entry, index) {
      var line = lumaplot_get(entry, ['axisLine', 'lineStyle', 'color']) ||
        lumaplot_get(grid, ['axisLine', 'lineStyle', 'color']) || '#333';
      [['axisLabel', 'color'], ['nameTextStyle', 'color']].forEach(function (path) {
        var colour = lumaplot_get(entry, path) || lumaplot_get(grid, path) || line;
        if (typeof colour === 'string') {
          places.push([main, index, path, colour, 2]);
        }
      });
      if (typeof line === 'string') {
        places.push([main, index, ['axisLine', 'lineStyle', 'color'], line, 2]);
      }
    });
  });
  lumaplot_entries(option, 'series').forEach(function (entry, index) {
    // A marked line's label (a threshold's) stands on the chart's ground beside the line, whatever the series.
    var marked = lumaplot_get(entry, ['markLine', 'label', 'color']);
    if (typeof marked === 'string' && marked !== 'inherit' && marked !== 'auto') {
      places.push(['series', index, ['markLine', 'label', 'color'], marked, 1]);
    }
    if (LUMAPLOT_GROUND_LABELS.indexOf(entry.type) >= 0) {
      LUMAPLOT_LABEL_PLACES.forEach(function (path) {
        var colour = lumaplot_get(entry, path);
        if (typeof colour === 'string' && colour !== 'inherit' && colour !== 'auto') {
          places.push(['series', index, path, colour, 1]);
        }
      });
    }
  });
  // Texts of the graphic component (a sample's note) by their id: its elements merge by id.
  lumaplot_entries(option, 'graphic').forEach(function (entry) {
    (entry.elements || []).forEach(function (element) {
      if (element.type === 'text' && element.id !== undefined && element.style && typeof element.style.fill === 'string') {
        places.push(['graphic', element.id, null, element.style.fill, 2]);
      }
    });
  });
  return places;
}

function lumaplot_line_colours(option) {
  // The grid lines of the axes, as [component, index, path, colour]: a light line glares on a
  // dark page.
  var places = [];
  LUMAPLOT_SPLIT_LINES.forEach(function (main) {
    lumaplot_entries(option, main).forEach(function (entry, index) {
      var colour = lumaplot_get(entry, ['splitLine', 'lineStyle', 'color']);
      places.push([main, index, ['splitLine', 'lineStyle', 'color'], colour]);
    });
  });
  return places;
}

function lumaplot_theme_patch(chart, dark) {
  // The colours the chart takes on this page: on a dark page its faint texts and light lines
  // changed, on a light one its own colours (as first drawn) given back.
  var own = chart.lumaplot_own_colours;
  if (!own) {
    var option = chart.getOption();
    own = chart.lumaplot_own_colours = {texts: lumaplot_text_colours(option), lines: lumaplot_line_colours(option)};
  }
  var patch = {};
  var ground = dark ? lumaplot_ground(chart) : null;
  var page = dark ? lumaplot_page_colours() : null;
  own.texts.forEach(function (place) {
    var colour = place[3];
    if (dark) {
      var drawn = lumaplot_rgba(colour);
      if (!drawn || lumaplot_contrast(drawn, ground) < LUMAPLOT_LEAST_CONTRAST) {
        colour = lumaplot_readable(colour, ground, place[4], page);
      }
    }
    lumaplot_put(patch, place[0], place[1], place[2], colour);
  });
  own.lines.forEach(function (place) {
    var colour = place[3];
    if (dark) {
      var lines = (Array.isArray(colour) ? colour : [colour]).map(lumaplot_rgba);
      // A line lighter than the ground's middle grey is drawn in the page's border colour.
      if (lines.every(function (line) { return !line || (line[0] + line[1] + line[2]) / 3 > 128; })) {
        colour = page.line;
      }
    }
    if (colour !== undefined) {
      lumaplot_put(patch, place[0], place[1], place[2], colour);
    }
  });
  return patch;
}

function lumaplot_match_frame_scheme() {
  // A frame whose page keeps another colour scheme than its element on the host page (a dark
  // theme sets the host's to dark) is painted by the browser on an opaque ground of its own
  // scheme: white under a chart whose texts turned light. The frame's page takes its element's
  // scheme, and shows the host's ground through. Only on a page whose theme the chart's texts
  // follow (JupyterLab's): on another (a site's dark mode) the chart keeps its own texts, and
  // the light ground they read on.
  try {
    var frame = window.frameElement;
    if (!frame || !frame.ownerDocument || !frame.ownerDocument.body ||
        !frame.ownerDocument.body.hasAttribute('data-jp-theme-light')) {
      return;
    }
    var scheme = frame.ownerDocument.defaultView.getComputedStyle(frame).colorScheme || 'normal';
    var root = document.documentElement;
    if (root.style.colorScheme !== scheme) {
      root.style.colorScheme = scheme;
    }
  } catch (error) {
    // a frame of another origin: its own page
  }
}

function lumaplot_apply_theme(chart) {
  // (The chart's option is copied, data and all, only once: when it is first themed.)
  if (!chart || chart.isDisposed() || !chart.getModel()) {
    return;
  }
  lumaplot_match_frame_scheme();
  var dark = lumaplot_page_is_dark();
  if (!dark && !chart.lumaplot_themed) {
    return;  // a light page: the chart as drawn
  }
  var patch = lumaplot_theme_patch(chart, dark);
  var key = JSON.stringify(patch);
  if (key !== chart.lumaplot_theme_key) {
    chart.lumaplot_theme_key = key;
    chart.setOption(patch);
  }
  chart.lumaplot_themed = dark;
}

function lumaplot_follow_theme(chart) {
  // Themed once the chart holds its first option (drawn in the same task, so a dark page never
  // shows the light colours), again once its element is laid out on the page (the colours
  // behind it known), and whenever the page's theme changes.
  if (!chart || chart.lumaplot_follows_theme) {
    return;
  }
  chart.lumaplot_follows_theme = true;
  var first = chart.setOption;
  chart.setOption = function () {
    delete chart.setOption;  // the library's own method from now on
    var result = first.apply(chart, arguments);
    try {
      lumaplot_apply_theme(chart);
    } catch (error) {
      // a chart that cannot be themed is drawn as it is
    }
    return result;
  };
  function again() {
    if (chart.isDisposed()) {
      return false;
    }
    try {
      lumaplot_apply_theme(chart);
    } catch (error) {
      // as above
    }
    return true;
  }
  var host = lumaplot_host_document();
  if (typeof MutationObserver === 'function' && host.body) {
    // The panels' cards take the theme's colours a moment after the page does: the chart
    // looks again once they have.
    var watch = new MutationObserver(function () {
      if (!again()) {
        watch.disconnect();
        return;
      }
      setTimeout(again, 300);
      setTimeout(again, 1500);
    });
    watch.observe(host.body, {attributes: true, attributeFilter: ['data-jp-theme-light', 'data-jp-theme-name']});
    lumaplot_on_dispose(chart, function () { watch.disconnect(); });
  }
  if (typeof ResizeObserver === 'function') {
    var seen = new ResizeObserver(function () {
      if (!again()) {
        seen.disconnect();
      }
    });
    seen.observe(chart.getDom());
    lumaplot_on_dispose(chart, function () { seen.disconnect(); });
  }
}

if (typeof myChart !== 'undefined' && myChart) {
  lumaplot_follow_theme(myChart);
}
