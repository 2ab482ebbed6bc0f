// Helpers shared by the hook scripts of lumaplot chart pages.
// These scripts are also carried inside a JavaScript template literal (the pop-up page), so
// they must hold no backtick, no backslash, no dollar-brace and no closing tag.
function lumaplot_server_url(option, route) {
  return 'http://127.0.0.1:' + option['port'] + route;
}

// Runs stop() when the chart is disposed of (lumaplot_dispose): an observer that a hook attaches
// is disconnected with its chart, rather than left holding it and its copy of the library.
function lumaplot_on_dispose(chart, stop) {
  (chart.lumaplot_stops = chart.lumaplot_stops || []).push(stop);
}

// Stops the observers that the chart's hooks attached.
function lumaplot_stop_watching(chart) {
  var stops = chart.lumaplot_stops || [];
  chart.lumaplot_stops = [];
  stops.forEach(function (stop) {
    try {
      stop();
    } catch (error) {
      // an observer that cannot be stopped is left to the collector
    }
  });
}

// Disposes of the chart, with its hooks' observers.
function lumaplot_dispose(chart) {
  lumaplot_stop_watching(chart);
  if (!chart.isDisposed()) {
    chart.dispose();
  }
}

// The protocol of the document that built the page: a pop-up window written by its opener
// reports about:blank, and then the opener's protocol counts.
function lumaplot_page_protocol() {
  var protocol = window.location.protocol;
  if (protocol === 'about:') {
    try {
      if (window.opener && window.opener.location) {
        return window.opener.location.protocol;
      }
    } catch (error) {
      return protocol;
    }
  }
  return protocol;
}

// Whether the page may call its local server; a promise of true or false, settled once per
// page and port. A page asks only when it is used (a click, a selection, the pop-up tool): a
// notebook reopened after its kernel has stopped draws its charts with no call to a server that
// is gone. A PNG export page always may: its process is waiting for the image. A page read from
// a file never does: the process that made it may be long gone. Any other page asks the server
// once whether it is there, and makes no further calls when nothing answers. The question names
// the page's token in its address, as the page's other requests do (to the same server, an answer
// no other page can read): a server under a flood of requests without the token sheds those, never
// this one, so that the page reaches it.
function lumaplot_server_ready(option) {
  if (!option || !option['port'] || typeof fetch !== 'function' || typeof Promise !== 'function') {
    return {then: function (on_ready) { on_ready(false); }};
  }
  if (option['save_img']) {
    return Promise.resolve(true);
  }
  if (lumaplot_page_protocol() === 'file:') {
    return Promise.resolve(false);
  }
  var probes = window.lumaplot_server_probes = window.lumaplot_server_probes || {};
  var key = String(option['port']);
  if (!probes[key]) {
    // An opaque answer is enough (a busy server's 503 too): it proves that something listens on the port.
    var address = lumaplot_server_url(option, '/') +
      (option['token'] ? '?token=' + encodeURIComponent(option['token']) : '');
    probes[key] = fetch(address, {method: 'GET', mode: 'no-cors', cache: 'no-store'})
      .then(function () { return true; }, function () { return false; });
  }
  return probes[key];
}

var LUMAPLOT_GONE = 'lumaplot: the kernel that drew this chart is gone, so the chart can no longer call it. ' +
  'Run its cell again to use it.';

// Says once, below the chart (of the view of origin, the chart's element), that the process
// that drew it no longer answers.
function lumaplot_say_gone(option, origin) {
  var chart = option ? lumaplot_nearest_element(origin, String(option['link_id'] || option['chart_id'])) : null;
  if (!chart || !chart.parentNode || chart.lumaplot_said_gone) {
    return;
  }
  chart.lumaplot_said_gone = true;
  var note = document.createElement('p');
  note.className = 'lumaplot-gone';
  note.style.cssText = 'color: #b00020; font: 13px sans-serif; margin: 4px 8px;';
  note.textContent = LUMAPLOT_GONE;
  chart.parentNode.insertBefore(note, chart.nextSibling);
}

// fetch(), sent again (8 times at most) after the Retry-After of a 503: a request the server shed.
function lumaplot_fetch(address, request, left) {
  return fetch(address, request).then(function (answer) {
    if (answer.status !== 503 || left === 0) {
      return answer;
    }
    var wait = Math.min(Math.max(parseFloat(answer.headers.get('Retry-After')) || 1, 1), 10) * 1000;
    return new Promise(function (again) { setTimeout(again, wait); }).then(function () {
      return lumaplot_fetch(address, request, (left || 8) - 1);
    });
  });
}

// Posts a JSON payload with the page's token to the local server. With an answer handler (a
// use of the chart: a click, a selection) the request stays readable (loopback pages), and a
// server that is gone, or that is another process's (it refuses the token), is said below the
// chart; without one it is fire-and-forget. Where the page reads the answer, a 503 is tried again.
// Nothing is sent when the page may not call its server (see lumaplot_server_ready). origin: the
// chart's element.
function lumaplot_post(option, route, payload, on_answer, origin) {
  lumaplot_server_ready(option).then(function (ready) {
    if (!ready) {
      if (on_answer) {
        lumaplot_say_gone(option, origin);
      }
      return;
    }
    payload['token'] = option['token'];
    // A text body keeps the request simple: no pre-flight, also from file pages. The token also
    // goes in the address, where the server checks it before it reads the body.
    var request = {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(payload)};
    // The answers stay readable where the server lets the page read them: a loopback origin's (a
    // pop-up's and a frame's that of the page that made it).
    if (!on_answer && !/^https?:[/][/](localhost|127[.]0[.]0[.]1|[[]::1])(:|$)/.test(window.origin)) {
      request['mode'] = 'no-cors';
    }
    var address = lumaplot_server_url(option, route) + '?token=' + encodeURIComponent(option['token']);
    lumaplot_fetch(address, request).then(function (answer) {
      if (on_answer && answer.ok) {
        return answer.json().then(on_answer);
      }
      if (on_answer && answer.status === 403) {
        lumaplot_say_gone(option, origin);
      }
    }).catch(function (error) {
      if (on_answer) {
        lumaplot_say_gone(option, origin);
      }
      console.warn('lumaplot: the local server did not answer', error);
    });
  });
}

function lumaplot_as_list(value) {
  if (value === undefined || value === null) {
    return [];
  }
  return Array.isArray(value) ? value : [value];
}

// Large and small numbers in exponent form with three digits at most, without the zeros that
// end the digits: axis ticks are round numbers, and "3e+5" takes half the room of "3.00e+5".
function lumaplot_format_number(value) {
  if (typeof value !== 'number' || !isFinite(value)) {
    return value;
  }
  var size = Math.abs(value);
  if (size !== 0 && (size >= 1e5 || size < 1e-3)) {
    var parts = value.toExponential(2).split('e');
    return parts[0].replace(/[.]?0+$/, '') + 'e' + parts[1];
  }
  return String(Math.round(value * 1e6) / 1e6);
}

// The rounding of the Python side (auto_round): n decimals, more below 1 so that n
// significant digits remain; 0 stays 0 and what is not a finite number is returned as it is.
function lumaplot_auto_round(value, n) {
  if (typeof value !== 'number' || !isFinite(value)) {
    return value;
  }
  if (value === 0) {
    return 0;
  }
  var digits = Math.max(n, 0, n - 1 - Math.floor(Math.log10(Math.abs(value))));
  return parseFloat(value.toFixed(Math.min(digits, 100)));
}

function lumaplot_escape_html(text) {
  if (typeof echarts !== 'undefined' && echarts.format && echarts.format.encodeHTML) {
    return echarts.format.encodeHTML(String(text));
  }
  return String(text).split('&').join('&amp;').split('<').join('&lt;').split('>').join('&gt;');
}

// The element of the id given nearest to the element origin: in the closest of its ancestors that holds
// one. Each view of an output (a notebook's second view, an output's own view) holds its elements
// under the same ids: a view's chart draws into its own view's.
function lumaplot_nearest_element(origin, id) {
  for (var node = origin; node && window.CSS && CSS.escape; node = node.parentNode) {
    var found = node.id === id ? node : node.querySelector && node.querySelector('#' + CSS.escape(id));
    if (found) {
      return found;
    }
  }
  return document.getElementById(id);
}

// Puts the HTML that a Python callback answered into its target element (the one nearest to the
// chart element origin that asked); scripts in it run.
function lumaplot_show_answer(answer, origin) {
  if (!answer || answer['link_id'] === undefined || answer['link_id'] === null) {
    return;
  }
  var target = lumaplot_nearest_element(origin || null, String(answer['link_id']));
  if (!target) {
    return;
  }
  target.innerHTML = answer['html'];
  var scripts = target.getElementsByTagName('script');
  var pending = [];
  for (var i = 0; i < scripts.length; i++) {
    pending.push(scripts[i]);
  }
  pending.forEach(function (old_script) {
    var fresh = document.createElement('script');
    for (var j = 0; j < old_script.attributes.length; j++) {
      fresh.setAttribute(old_script.attributes[j].name, old_script.attributes[j].value);
    }
    fresh.text = old_script.text;
    old_script.parentNode.replaceChild(fresh, old_script);
  });
}
