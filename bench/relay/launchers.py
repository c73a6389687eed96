"""Simulated launchers: each refreshes the built-in catalog as the page does, the requests of one
refresh going out together. Usage: launchers.py RELAY_URL COUNT"""
import concurrent.futures
import http.client
import json
import sys
import threading
import urllib.parse

relay = urllib.parse.urlparse(sys.argv[1])
count = int(sys.argv[2])
local = threading.local()


def get(path, accept="application/vnd.github+json"):
    if not hasattr(local, "connection"):
        local.connection = http.client.HTTPConnection(relay.hostname, relay.port, timeout=120)
    try:
        local.connection.request("GET", "/gh" + path, headers={"Accept": accept})
        answer = local.connection.getresponse()
        return answer.status, answer.read()
    except (http.client.HTTPException, OSError):
        local.connection.close()
        del local.connection
        raise


def refresh_paths():
    """The paths one refresh asks for, read from the catalog the way the launcher reads it."""
    paths = [("/repos/Corvane/corvane/contents/catalog/catalog.json?ref=main", "application/vnd.github.raw+json"),
             ("/repos/Corvane/corvane/contents/catalog/morvith-catalog.json?ref=main", "application/vnd.github.raw+json"),
             ("/repos/Corvane/corvane/releases?per_page=100", "application/vnd.github+json")]
    apps = []
    for path, accept in paths[:2]:
        status, body = get(path, accept)
        apps += json.loads(body)["apps"]
    for app in apps:
        if app.get("kind") != "installable" or not app.get("repo"):
            continue
        shape = "releases?per_page=100" if "tagPrefix" in app else "releases/latest"
        paths.append((f"/repos/{app['repo']}/{shape}", "application/vnd.github+json"))
    return paths


paths = refresh_paths()
failures = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=100) as pool:
    jobs = [pool.submit(get, path, accept) for _ in range(count) for path, accept in paths]
    for job in jobs:
        try:
            status, _ = job.result()
            failures += status != 200
        except Exception:
            failures += 1
print(f"{count} launchers x {len(paths)} requests, {failures} failed")
