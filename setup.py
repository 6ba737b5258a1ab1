"""The native part of the Python package, built by this tree's CMake: pip's
build runs the project's own build of the module rather than a second list
of its sources."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        # Ninja, as the presets: it is among the build's packages, make is not.
        subprocess.run(["cmake", "-G", "Ninja", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DVSM_PYTHON=ON", "-DVSM_BENCHMARKS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "vsm_python", "-j", os.environ.get("VSM_JOBS", "4")],
                       check=True)
        (built,) = glob.glob(os.path.join(build, "python", "vicsek_szalay", "_core*.so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("vicsek_szalay._core", sources=[])], cmdclass={"build_ext": CMakeBuild},
      # Beside the CMake presets' build folders, not over them.
      options={"build": {"build_base": "build-pip"}})
