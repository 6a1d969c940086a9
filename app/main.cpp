#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Penwold");
  QMainWindow window;
  window.setWindowTitle("Penwold");
  window.setMinimumSize(900, 560);
  window.show();
  return QApplication::exec();
}
