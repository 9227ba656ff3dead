"""Stand-in: the central service, served on loopback, and a made-up contributor to use it.

    with sandbox() as (service, contributor):
        service.fail(UPLOADS, [Refuse(503, retry_after=1), Drop()])
        runtime = start_plovercast(data_dir=contributor.data_dir, auth_manager=contributor.auth())
"""

from central_service.application import EARNINGS, STATUS, UPLOADS, CentralService
from central_service.contributor import Contributor, make_contributor, sandbox
from central_service.faults import Drop, Garbage, GoAway, Hold, Miscount, Refuse
from central_service.server import serve

__all__ = [
    "EARNINGS",
    "STATUS",
    "UPLOADS",
    "CentralService",
    "Contributor",
    "Drop",
    "Garbage",
    "GoAway",
    "Hold",
    "Miscount",
    "Refuse",
    "make_contributor",
    "sandbox",
    "serve",
]
