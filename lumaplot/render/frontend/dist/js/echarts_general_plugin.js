// Hooks used by both the main page and the pop-up page. Each takes the option object and
// returns the option object to draw.

// The chart library takes the width of one CJK character for the height of a line of text. A
// browser without a CJK font measures a narrow placeholder instead, and every text line comes
// out a third of its height: the lines of a multi-line label fall on each other, and label rows
// and names are placed as if they were that thin. Such a measure is raised to the font's size.
(function () {
  if (typeof echarts === 'undefined' || typeof echarts.setPlatformAPI !== 'function' || echarts.lumaplot_line_height) {
    return;
  }
  echarts.lumaplot_line_height = true;
  var context = null;
  var probe = String.fromCharCode(0x56fd);  // the character whose width the library measures
  echarts.setPlatformAPI({measureText: function (text, font) {
    context = context || document.createElement('canvas').getContext('2d');
    context.font = font || '12px sans-serif';
    var measured = context.measureText(text);
    if (text === probe) {
      var size = parseFloat((String(font).match(/([0-9.]+)px/) || [])[1]) || 12;
      if (measured.width < 0.8 * size) {
        return {width: size};
      }
    }
    return measured;
  }});
})();

// Runs on every 2-D chart: how its numbers and value axes are drawn (axis labels, heat-map
// cell labels, reference-line labels, bars stacked on a value axis). A value axis too short for
// all its tick labels leaves out those that would run into the ones before. The value axes of
// a parallel-coordinates chart (of no type or "value") read their numbers alike: written out,
// a score of 5.49e+10 ran past the chart's edge beside the last axis.
function support_scientific_notation(option) {
  ['xAxis', 'yAxis', 'parallelAxis'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      var type = axis && (axis['type'] === undefined || axis['type'] === null) && key === 'parallelAxis' ? 'value'
        : axis && axis['type'];
      if (!axis || type !== 'value') {
        return;
      }
      axis['axisLabel'] = axis['axisLabel'] || {};
      if (axis['axisLabel']['formatter'] === undefined || axis['axisLabel']['formatter'] === null) {
        axis['axisLabel']['formatter'] = lumaplot_format_number;
      }
      if (axis['axisLabel']['hideOverlap'] === undefined || axis['axisLabel']['hideOverlap'] === null) {
        axis['axisLabel']['hideOverlap'] = true;
      }
    });
  });
  lumaplot_round_cell_labels(option);
  lumaplot_reference_labels_inside(option);
  lumaplot_stack_on_value_axis(option);
  return option;
}

// The label of a reference line stands at the line's end inside the plot: at the chart
// library's default place, past the end, it runs over the chart's edge.
function lumaplot_reference_labels_inside(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    var label = series && series['markLine'] ? series['markLine']['label'] : null;
    if (label && label['show'] && (label['position'] === undefined || label['position'] === null)) {
      label['position'] = 'insideEndTop';
    }
  });
}

// Cell labels of a heat map show their value rounded as the tooltips and axes round it.
function lumaplot_round_cell_labels(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (!series || series['type'] !== 'heatmap' || !series['label'] || !series['label']['show']) {
      return;
    }
    if (series['label']['formatter'] !== undefined && series['label']['formatter'] !== null) {
      return;
    }
    series['label']['formatter'] = function (params) {
      var value = lumaplot_as_list(params.value)[2];
      if (typeof value !== 'number' || !isFinite(value)) {
        return '';
      }
      return String(lumaplot_auto_round(value, 4));
    };
  });
}

function lumaplot_first(list) {
  var items = lumaplot_as_list(list);
  return items.length ? items[0] : null;
}

function lumaplot_item_value(item) {
  return Array.isArray(item) ? item : (item && Array.isArray(item['value']) ? item['value'] : null);
}

function lumaplot_with_value(item, value) {
  if (Array.isArray(item)) {
    return value;
  }
  var copy = {};
  Object.keys(item).forEach(function (key) {
    copy[key] = item[key];
  });
  copy['value'] = value;
  return copy;
}

// ECharts stacks bars only by category; on a value x axis it would add up the positions and
// push every later series off the chart. Stacked vertical bars on a value x axis therefore
// hold their height first and their position second, mapped back by their encoding, so that
// the heights are what is stacked, position by position.
function lumaplot_stack_on_value_axis(option) {
  var x_axis = lumaplot_first(option['xAxis']);
  var y_axis = lumaplot_first(option['yAxis']);
  if (!x_axis || !y_axis || x_axis['type'] !== 'value' || y_axis['type'] !== 'value') {
    return;
  }
  var groups = {};
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (!series || series['type'] !== 'bar' || !series['stack'] || series['orient'] === 'horizontal' ||
        series['encode'] || (series['xAxisIndex'] || 0) !== 0 || (series['yAxisIndex'] || 0) !== 0) {
      return;
    }
    var items = lumaplot_as_list(series['data']);
    if (!items.every(function (item) { var value = lumaplot_item_value(item); return value && value.length === 2; })) {
      return;
    }
    (groups[series['stack']] = groups[series['stack']] || []).push(series);
  });
  Object.keys(groups).forEach(function (stack) {
    var members = groups[stack];
    var positions = function (series) {
      return lumaplot_as_list(series['data']).map(function (item) { return lumaplot_item_value(item)[0]; });
    };
    var same = function (a, b) {
      return a.length === b.length && a.every(function (value, i) { return value === b[i]; });
    };
    var first = positions(members[0]);
    if (!members.every(function (series) { return same(positions(series), first); })) {
      // Heights are added position by position: bring every series into ascending order.
      members.forEach(function (series) {
        series['data'] = lumaplot_as_list(series['data']).slice().sort(function (a, b) {
          return lumaplot_item_value(a)[0] - lumaplot_item_value(b)[0];
        });
      });
    }
    members.forEach(function (series) {
      series['data'] = lumaplot_as_list(series['data']).map(function (item) {
        var value = lumaplot_item_value(item);
        return lumaplot_with_value(item, [value[1], value[0]]);
      });
      series['encode'] = {x: 1, y: 0, tooltip: [1, 0]};
      series['lumaplot_swapped'] = true;
    });
  });
}

// A data value as the chart's options gave it: position first for swapped stacked bars.
function lumaplot_given_value(option, params) {
  var series = lumaplot_as_list(option['series'])[params.seriesIndex];
  if (series && series['lumaplot_swapped'] && Array.isArray(params.value)) {
    return [params.value[1], params.value[0]];
  }
  return params.value;
}

function lumaplot_column(series, key) {
  var columns = series['data_dict'];
  if (!columns || typeof columns !== 'object' || typeof columns[key] !== 'number') {
    return null;
  }
  return columns[key];
}

function custom_scatter_size(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (!series || series['type'] !== 'scatter' || series['is_text']) {
      return;
    }
    if (series['symbolSize'] === 'array_size') {
      // Per-point sizes: each point carries its size in the column that "size" names.
      var position = lumaplot_column(series, 'size');
      series['symbolSize'] = function (value) {
        var size = position === null ? undefined : Number(lumaplot_as_list(value)[position]);
        return isFinite(size) ? size : 10;
      };
      // The large mode draws every point at one size: sizes of their own need single points.
      series['large'] = false;
    } else if (series['symbolSize'] === undefined || series['symbolSize'] === null) {
      var count = lumaplot_as_list(series['data']).length;
      series['symbolSize'] = count > 5000 ? 3 : (count > 1000 ? 5 : 8);
    }
  });
  return option;
}

function show_scatter_label(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (!series || series['type'] !== 'scatter') {
      return;
    }
    if (series['is_text']) {
      // Text labels drawn as scatter points: the label is the content, the point is not.
      series['emphasis'] = series['emphasis'] || {};
      series['emphasis']['disabled'] = true;
      lumaplot_as_list(series['data']).forEach(function (item) {
        var label = item && item['label'];
        // A group label without a colour of its own is outlined in its series' colour.
        if (label && label['textBorderWidth'] && (label['textBorderColor'] === undefined || label['textBorderColor'] === null)) {
          label['textBorderColor'] = 'inherit';
        }
      });
    } else if (series['label'] === 'show_label') {
      // A label at each point: its text is the column that "label" names.
      var position = lumaplot_column(series, 'label');
      series['label'] = {
        show: true,
        position: 'top',
        formatter: function (params) {
          var text = position === null ? '' : lumaplot_as_list(params.value)[position];
          return text === undefined || text === null ? '' : String(text);
        }
      };
    }
  });
  return option;
}

// The label formatters that an axis may name by their source ("formatter_func": its
// "arguments" and "body"), as the toolkit writes them. The page runs no source taken from an
// option, which may come from a stored file: a known body gets its function, any other none.
function lumaplot_interval_bounds(value) {
  var text = String(value);
  var comma = text.indexOf(',');
  if (comma < 0 || '[('.indexOf(text.charAt(0)) < 0 || '])'.indexOf(text.charAt(text.length - 1)) < 0) {
    return null;
  }
  var low = parseFloat(text.slice(1, comma));
  var high = parseFloat(text.slice(comma + 1, -1));
  return isFinite(low) && isFinite(high) ? [low, high] : null;
}

var LUMAPLOT_LABEL_FORMATTERS = {
  // An interval label as the midpoint of its bounds, two decimals.
  "return ((parseFloat(value.split(',')[0].slice(1))+parseFloat(value.split(',')[1].slice(0,-1)))/2).toFixed(2);":
    function (value) {
      var bounds = lumaplot_interval_bounds(value);
      return bounds ? ((bounds[0] + bounds[1]) / 2).toFixed(2) : String(value);
    },
  // An interval label as its lower bound.
  "return value.split(',')[0].slice(1);": function (value) {
    var text = String(value);
    return lumaplot_interval_bounds(text) ? text.split(',')[0].slice(1) : text;
  }
};

function lumaplot_named_formatter(axis) {
  var label = axis['axisLabel'];
  var source = label && label['formatter_func'];
  if (!source || typeof source !== 'object' || (label['formatter'] !== undefined && label['formatter'] !== null)) {
    return;
  }
  var known = Object.prototype.hasOwnProperty.call(LUMAPLOT_LABEL_FORMATTERS, source['body']);
  if (known && String(source['arguments']).split(' ').join('') === 'value,index') {
    label['formatter'] = LUMAPLOT_LABEL_FORMATTERS[source['body']];
  }
}

// Long category labels end in an ellipsis, and the tooltips of the chart's items name them whole.
// Labels side by side along an x axis keep this many characters; labels beside the plot take at
// most this share of the chart's width, as wide as the chart is when they are laid out (a heat
// map's rows less: its colour bar takes its share too), and this many characters where the
// width is not known.
var LUMAPLOT_COLUMN_CHARACTERS = 16;
var LUMAPLOT_ROW_SHARE = 0.35;
var LUMAPLOT_HEATMAP_ROW_SHARE = 0.25;
var LUMAPLOT_ROW_CHARACTERS = 20;
var LUMAPLOT_ELLIPSIS = String.fromCharCode(0x2026);

function lumaplot_shortened(value, limit) {
  var text = String(value);
  return text.length > limit ? text.slice(0, limit - 1) + LUMAPLOT_ELLIPSIS : text;
}

function lumaplot_row_label(chart, share, label) {
  var font = (Number(label['fontSize']) || 12) + 'px ' + (label['fontFamily'] || 'sans-serif');
  return function (value) {
    var width = chart && !chart.isDisposed() ? chart.getWidth() : 0;
    if (!width || !echarts.format || typeof echarts.format.truncateText !== 'function') {
      return lumaplot_shortened(value, LUMAPLOT_ROW_CHARACTERS);
    }
    return echarts.format.truncateText(String(value), share * width, font, LUMAPLOT_ELLIPSIS);
  };
}

function custom_axis_label(option) {
  // The chart this option is for: the page's chart script made it just before.
  var chart = typeof myChart !== 'undefined' ? myChart : null;
  ['xAxis', 'yAxis'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      if (axis) {
        lumaplot_named_formatter(axis);
      }
    });
  });
  var share = (lumaplot_first(option['series']) || {})['type'] === 'heatmap' ? LUMAPLOT_HEATMAP_ROW_SHARE
    : LUMAPLOT_ROW_SHARE;
  ['xAxis', 'yAxis'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      if (!axis || axis['type'] !== 'category') {
        return;
      }
      axis['axisLabel'] = axis['axisLabel'] || {};
      if (axis['axisLabel']['formatter'] !== undefined && axis['axisLabel']['formatter'] !== null) {
        return;
      }
      axis['axisLabel']['formatter'] = key === 'yAxis' ? lumaplot_row_label(chart, share, axis['axisLabel'])
        : function (value) { return lumaplot_shortened(value, LUMAPLOT_COLUMN_CHARACTERS); };
    });
  });
  lumaplot_heatmap_tooltip(option);
  return option;
}

// A heat map cell's tooltip names its column and its row whole (the axes may shorten them),
// with its value rounded as the cell labels round it.
function lumaplot_heatmap_tooltip(option) {
  var tooltip = option['tooltip'];
  var x_axis = lumaplot_first(option['xAxis']);
  var y_axis = lumaplot_first(option['yAxis']);
  var series = lumaplot_first(option['series']);
  if (!tooltip || Array.isArray(tooltip) || tooltip['formatter'] || !series || series['type'] !== 'heatmap' ||
      !x_axis || !y_axis || x_axis['type'] !== 'category' || y_axis['type'] !== 'category') {
    return;
  }
  tooltip['formatter'] = function (params) {
    var item = Array.isArray(params) ? params[0] : params;
    if (!item) {
      return '';
    }
    var value = lumaplot_as_list(item.value);
    var column = lumaplot_as_list(x_axis['data'])[value[0]];
    var row = lumaplot_as_list(y_axis['data'])[value[1]];
    var shown = typeof value[2] === 'number' ? lumaplot_auto_round(value[2], 4) : value[2];
    return lumaplot_escape_html(column === undefined ? value[0] : column) + '<br/>' + (item.marker || '') +
      lumaplot_escape_html(row === undefined ? value[1] : row) + ': ' + lumaplot_escape_html(shown);
  };
}

function hide_min_max_axis_label(option) {
  ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      if (!axis) {
        return;
      }
      axis['axisLabel'] = axis['axisLabel'] || {};
      if (axis['axisLabel']['formatter'] === undefined || axis['axisLabel']['formatter'] === null) {
        axis['axisLabel']['formatter'] = function (value) {
          if (value === axis['min'] || value === axis['max']) {
            return '';
          }
          return lumaplot_format_number(value);
        };
      }
    });
  });
  return option;
}

function auto_component_size(option) {
  var width = parseFloat(option['figsize'] ? option['figsize']['width'] : NaN);
  if (!isFinite(width) || String(option['figsize']['width']).indexOf('%') >= 0 || width >= 500) {
    return option;
  }
  // Small charts: smaller legend and title text so that the plot area keeps its room.
  var scale = Math.max(width / 500, 0.6);
  lumaplot_as_list(option['legend']).forEach(function (legend) {
    if (!legend) {
      return;
    }
    legend['textStyle'] = legend['textStyle'] || {};
    legend['textStyle']['fontSize'] = Math.round((legend['textStyle']['fontSize'] || 12) * scale);
    legend['itemWidth'] = Math.round((legend['itemWidth'] || 25) * scale);
  });
  lumaplot_as_list(option['title']).forEach(function (title) {
    if (!title) {
      return;
    }
    title['textStyle'] = title['textStyle'] || {};
    title['textStyle']['fontSize'] = Math.round((title['textStyle']['fontSize'] || 18) * scale);
  });
  return option;
}

function lumaplot_event_id(option) {
  return option['event'] ? option['event']['event_id'] : undefined;
}

function lumaplot_move_highlight(chart, option, params) {
  // A chart whose event names a highlight colour (an importance chart linked to an effect chart)
  // gives it to the bar clicked, and the bar that had it takes the clicked bar's colour.
  var colour = option['event'] ? option['event']['highlight'] : undefined;
  if (!colour || params.componentType !== 'series' || params.seriesType !== 'bar' || params.dataIndex === undefined) {
    return;
  }
  var series = lumaplot_as_list(chart.getOption().series)[params.seriesIndex];
  if (!series || !Array.isArray(series.data) || !series.data[params.dataIndex]) {
    return;
  }
  var data = series.data.map(function (item) {
    var copy = item !== null && typeof item === 'object' && !Array.isArray(item) ? Object.assign({}, item) : {value: item};
    copy.itemStyle = Object.assign({}, copy.itemStyle);
    return copy;
  });
  var clicked = data[params.dataIndex].itemStyle.color;
  data.forEach(function (item, index) {
    if (index !== params.dataIndex && item.itemStyle.color === colour) {
      item.itemStyle.color = clicked;
    }
  });
  data[params.dataIndex].itemStyle.color = colour;
  var patch = [];
  for (var i = 0; i < params.seriesIndex; i++) {
    patch.push({});
  }
  patch.push({data: data});
  chart.setOption({series: patch});
}

function support_click_event(option) {
  var chart = myChart;
  chart.on('click', function (params) {
    lumaplot_move_highlight(chart, option, params);
    lumaplot_post(option, '/function/js_call_python_function', {
      event_id: lumaplot_event_id(option),
      js_func_input: {
        // The clicked category: what linked charts and the dashboard read back.
        selected: params.name === undefined ? null : params.name,
        name: params.name === undefined ? null : params.name,
        value: params.value === undefined ? null : lumaplot_given_value(option, params),
        seriesName: params.seriesName === undefined ? null : params.seriesName,
        seriesIndex: params.seriesIndex === undefined ? null : params.seriesIndex,
        dataIndex: params.dataIndex === undefined ? null : params.dataIndex
      }
    }, function (answer) { lumaplot_show_answer(answer, chart.getDom()); }, chart.getDom());
  });
  return option;
}

function support_brush_event(option) {
  var chart = myChart;
  var timer = null;
  chart.on('brushselected', function (params) {
    var selected = [];
    lumaplot_as_list(params.batch).forEach(function (batch) {
      lumaplot_as_list(batch.selected).forEach(function (item) {
        selected.push({seriesIndex: item.seriesIndex, seriesName: item.seriesName, dataIndex: item.dataIndex});
      });
    });
    // A brush reports on every move; send the selection once the hand has stopped.
    if (timer !== null) {
      clearTimeout(timer);
    }
    timer = setTimeout(function () {
      timer = null;
      lumaplot_post(option, '/function/js_call_python_function', {
        event_id: lumaplot_event_id(option),
        js_func_input: {selected: selected}
      }, function (answer) { lumaplot_show_answer(answer, chart.getDom()); }, chart.getDom());
    }, 300);
  });
  return option;
}

// An axis-triggered tooltip needs the axis pointers, which the axes keep hidden otherwise.
function lumaplot_enable_axis_tooltip(option) {
  var tooltip = option['tooltip'];
  if (!tooltip || Array.isArray(tooltip) || tooltip['trigger'] !== 'axis' || tooltip['show'] === false) {
    return;
  }
  ['xAxis', 'yAxis'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      if (axis && axis['axisPointer'] && axis['axisPointer']['show'] === false) {
        delete axis['axisPointer']['show'];
      }
    });
  });
}

function custom_tooltip(option, dimension) {
  lumaplot_enable_axis_tooltip(option);
  var tooltip = option['tooltip'];
  if (!tooltip || Array.isArray(tooltip) || !tooltip['custom_tooltip'] || tooltip['formatter']) {
    return option;
  }
  tooltip['formatter'] = function (params) {
    return lumaplot_as_list(params).map(function (item) {
      var values = lumaplot_as_list(item.value).slice(0, dimension === 3 ? 3 : lumaplot_as_list(item.value).length);
      var text = values.map(function (value) {
        return lumaplot_escape_html(lumaplot_format_number(value));
      }).join(', ');
      var head = item.seriesName ? lumaplot_escape_html(item.seriesName) + ': ' : '';
      return (item.marker || '') + head + text;
    }).join('<br/>');
  };
  return option;
}

// Only a page made to report the screen (an empty chart shown for it) calls the server for it:
// every other chart draws without a call, also after its notebook is reopened.
function getScreenSize(option) {
  if (!option || !option['report_screen']) {
    return;
  }
  lumaplot_post(option, '/function/js_result_save', {
    event_id: 'screen_size',
    js_func_input: {height: window.screen.height, width: window.screen.width}
  });
}
