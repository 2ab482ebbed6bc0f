// Hooks of the main page of a chart drawn with ECharts-GL (a 2-D chart's page goes without
// them): the main page's layout (lumaplot_fit_layout, echarts_plugin.js) calls them.

// A 3-D box of 120 units seen from the default angles is drawn about 186 x (view height) /
// (distance - 43) pixels wide (a larger box in proportion), and the name of its vertical axis
// stands left of it by about 0.27 of that width. A chart too narrow for the box and the names
// beside it sees the box from farther away (never nearer than its option's own distance), so
// that no name runs over the chart's edge.
function lumaplot_fit_box(chart) {
  var grid = chart.getModel().getComponent('grid3D', 0);
  var view = grid && grid.coordinateSystem && grid.coordinateSystem.viewGL;
  if (!view || !view.viewport || !view.viewport.height) {
    return;
  }
  var control = grid.get('viewControl') || {}, half = 0;
  chart.lumaplot_distance = chart.lumaplot_distance || Number(control.distance) || 200;
  ['x', 'y', 'z'].forEach(function (dim) {
    var name = (chart.getModel().getComponent(dim + 'Axis3D', 0) || {get: function () {}}).get('name');
    half = Math.max(half, name ? lumaplot_text_width(name) / 2 : 0);
  });
  var units = Math.max(grid.get('boxWidth') || 100, grid.get('boxDepth') || 100) / 120;
  var widest = (chart.getWidth() - 2 * half - 8) / 1.54;
  var distance = widest > 0 ? Math.max(chart.lumaplot_distance, 43 + 186 * units * view.viewport.height / widest)
    : chart.lumaplot_distance;
  if (Math.abs(distance - (control.distance || 0)) > 1) {
    chart.setOption({grid3D: [{viewControl: {distance: distance, maxDistance: Math.max(control.maxDistance || 400,
                                                                                        distance)}}]});
  }
}
