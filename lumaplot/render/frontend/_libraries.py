"""The chart libraries every page loads: their network addresses, local server routes, local
copies and the integrity hashes of the published files. A module of its own, so that what
names a library's address (the report page too) reads it without the page templates' check of
the network."""

PRIMARY_CDN_HOST = "cdnjs.cloudflare.com"
SECONDARY_CDN_HOST = "cdn.jsdelivr.net"
LOCAL_HOST_URL = "http://127.0.0.1:"

# (network address, local server route, local copy, subresource-integrity hash of the
# published file at that address), in the order every page loads them.
LIBRARIES = (
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/echarts/5.5.0/echarts.min.js",
        "/resources/echarts_js",
        "echarts.min.js",
        "sha384-o5uz97et3bErHvpKfD4Jz4n0JfhJDWABFuF4NP+iEEDxE1VwMWJ19QGR0lqFZnr6",
    ),
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/echarts-gl/2.0.8/echarts-gl.min.js",
        "/resources/echarts_gl_js",
        "echarts-gl.min.js",
        "sha384-+oyoLxIbTXr6D1knGx5nrCVGFD2VcfNwha4XFzapxPPebT7P8lTsR5N+VodN+e5f",
    ),
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/dat-gui/0.7.9/dat.gui.min.js",
        "/resources/dat_js",
        "dat.gui.min.js",
        "sha384-zOgzwcqJCw3LA7qLVjBW4y516VfyarJSUKMvU8tvMGZ+aAsDwtKnXHGLVU37VYcp",
    ),
    (
        f"https://{SECONDARY_CDN_HOST}/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js",
        "/resources/echarts_wc_js",
        "echarts-wordcloud.min.js",
        "sha384-U1KEY0DDCF4Dq6Yx1J+EZ5Hnj8X5bMn52OAcJB8C4OiAWeU4iJhJ/Tv5KhTqu8zZ",
    ),
)
