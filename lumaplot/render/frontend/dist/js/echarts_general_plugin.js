// Hooks used by both the main page and the pop-up page. Each takes the option object and
// returns the option object to draw.

function support_scientific_notation(option) {
  ['xAxis', 'yAxis'].forEach(function (key) {
    lumaplot_as_list(option[key]).forEach(function (axis) {
      if (!axis || axis['type'] !== 'value') {
        return;
      }
      axis['axisLabel'] = axis['axisLabel'] || {};
      if (axis['axisLabel']['formatter'] === undefined || axis['axisLabel']['formatter'] === null) {
        axis['axisLabel']['formatter'] = lumaplot_format_number;
      }
    });
  });
  return option;
}

function custom_scatter_size(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (!series || series['type'] !== 'scatter' || series['is_text']) {
      return;
    }
    if (series['symbolSize'] === undefined || series['symbolSize'] === null) {
      var count = lumaplot_as_list(series['data']).length;
      series['symbolSize'] = count > 5000 ? 3 : (count > 1000 ? 5 : 8);
    }
  });
  return option;
}

function show_scatter_label(option) {
  lumaplot_as_list(option['series']).forEach(function (series) {
    if (series && series['type'] === 'scatter' && series['is_text']) {
      // Text labels drawn as scatter points: the label is the content, the point is not.
      series['emphasis'] = series['emphasis'] || {};
      series['emphasis']['disabled'] = true;
    }
  });
  return option;
}

function custom_axis_label(option) {
  lumaplot_as_list(option['xAxis']).forEach(function (axis) {
    if (!axis || axis['type'] !== 'category') {
      return;
    }
    axis['axisLabel'] = axis['axisLabel'] || {};
    if (axis['axisLabel']['formatter'] === undefined || axis['axisLabel']['formatter'] === null) {
      axis['axisLabel']['formatter'] = function (value) {
        var text = String(value);
        return text.length > 16 ? text.slice(0, 14) + '..' : text;
      };
    }
  });
  return option;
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

function support_click_event(option) {
  var chart = myChart;
  chart.on('click', function (params) {
    lumaplot_post(option, '/function/js_call_python_function', {
      event_id: lumaplot_event_id(option),
      js_func_input: {
        name: params.name === undefined ? null : params.name,
        value: params.value === undefined ? null : params.value,
        seriesName: params.seriesName === undefined ? null : params.seriesName,
        seriesIndex: params.seriesIndex === undefined ? null : params.seriesIndex,
        dataIndex: params.dataIndex === undefined ? null : params.dataIndex
      }
    }, lumaplot_show_answer);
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
      }, lumaplot_show_answer);
    }, 300);
  });
  return option;
}

function custom_tooltip(option, dimension) {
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

function getScreenSize(option) {
  lumaplot_post(option, '/function/js_result_save', {
    event_id: 'screen_size',
    js_func_input: {height: window.screen.height, width: window.screen.width}
  });
}
