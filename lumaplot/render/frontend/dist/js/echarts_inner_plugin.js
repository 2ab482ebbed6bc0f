// Hooks of the pop-up page only: the chart follows the size of its window.
var lumaplot_popup_page = true;
