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
  var chart = myChart;
  // A pop-up that needs the local server is offered only once the server has answered;
  // a page read from a file, or whose server has stopped, keeps the tool hidden.
  var needs_server = lumaplot_popup_needs_server(option, inner_html);
  toolbox['feature'] = toolbox['feature'] || {};
  toolbox['feature']['myPopup'] = {
    show: !needs_server,
    title: 'Open in a new window',
    icon: 'path://M3 3h8v2H5v14h14v-6h2v8H3z M13 3h8v8h-2V6.4l-7.3 7.3-1.4-1.4L17.6 5H13z',
    onclick: function () {
      var features = 'height=' + parseInt(height, 10) + ',width=' + parseInt(width, 10);
      var popup_window = window.open('', '_blank', features);
      if (popup_window) {
        popup_window.document.open();
        popup_window.document.write(inner_html);
        popup_window.document.close();
      }
    }
  };
  if (needs_server && !option['save_img']) {
    lumaplot_server_ready(option).then(function (ready) {
      if (!ready || !chart || chart.isDisposed()) {
        return;
      }
      toolbox['feature']['myPopup']['show'] = true;
      // Only a chart that drew its options gets the tool; a refused one stays empty.
      var drawn = chart.getOption();
      if (drawn && drawn.series && drawn.series.length) {
        chart.setOption({toolbox: {feature: {myPopup: {show: true}}}});
      }
    });
  }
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

function lumaplot_send_image(echarts_instance, option) {
  if (echarts_instance.lumaplot_image_sent || echarts_instance.isDisposed()) {
    return;
  }
  echarts_instance.lumaplot_image_sent = true;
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
