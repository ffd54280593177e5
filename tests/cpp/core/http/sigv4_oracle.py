#!/usr/bin/env python3
"""Computes the Authorization header botocore's S3 SigV4 signer gives.

Reads one JSON object per line on stdin: url, headers (extra request
headers), access_key, secret_key, token (or null), region, time
("YYYYMMDDTHHMMSSZ"). Prints one Authorization value per line.
"""
import datetime
import json
import sys
from unittest import mock

import botocore.auth
import botocore.awsrequest
import botocore.credentials


def sign(case):
    creds = botocore.credentials.Credentials(case["access_key"], case["secret_key"], case.get("token"))
    req = botocore.awsrequest.AWSRequest(method="GET", url=case["url"], headers=case.get("headers", {}))
    when = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    auth = botocore.auth.S3SigV4Auth(creds, "s3", case["region"])
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=when):
        auth.add_auth(req)
    return req.headers["Authorization"]


for line in sys.stdin:
    if line.strip():
        print(sign(json.loads(line)), flush=True)
