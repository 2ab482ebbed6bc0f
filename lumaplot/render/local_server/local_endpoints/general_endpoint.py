"""Routes that serve the local copies of the chart libraries to pages without network."""

from pathlib import Path

from fastapi import APIRouter, Request
from fastapi.responses import FileResponse

from .js2py import door_body, open_route

general = APIRouter()


def _library_file(name):
    # Resolved at every request, so a replaced file is served in its new form.
    return Path(__file__).resolve().parents[2] / "frontend" / "dist" / "js" / name


@general.get("/resources/echarts_js")
async def get_echarts_js():
    return FileResponse(_library_file("echarts.min.js"))


@general.get("/resources/echarts_gl_js")
async def get_echarts_gl_js():
    return FileResponse(_library_file("echarts-gl.min.js"))


@general.get("/resources/dat_js")
async def get_dat_js():
    return FileResponse(_library_file("dat.gui.min.js"))


@general.get("/resources/echarts_wc_js")
async def get_echarts_wc_js():
    return FileResponse(_library_file("echarts-wordcloud.min.js"))


@general.post("/function/test")
@open_route  # answers any caller, as it always has; its body still waits in the queue of those without the token
async def test(request: Request):
    door_body(request)  # read and checked by the server's door, as every body (``request_door``)
    return {"test": "success"}
