# pytest in pvbatch's interpreter, where paraview.simple and ParaView's VTK are
# at hand; the arguments come from run-pvbatch.
import json
import os
import sys

import pytest

sys.exit(pytest.main(json.loads(os.environ["PYTEST_ARGS_JSON"])))
