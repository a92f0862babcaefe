/*
 * Turns an exception into words for the user by rethrowing it and letting the first matching catch
 * clause choose the message.
 */
#include "app/error_text.h"

#include <QCoreApplication>
#include <new>

#include "common/orvik_error.h"

QString describeException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OrvikError& e) {
        return QString::fromStdString(e.message());
    } catch (const std::bad_alloc&) {
        // what() would only say "std::bad_alloc".
        return QCoreApplication::translate("MainWindow",
                                           "There is not enough memory to finish this command.");
    } catch (const std::exception& e) {
        // Has to stay below the bad_alloc clause: bad_alloc derives from std::exception and would
        // end here.
        return QString::fromStdString(e.what());
    } catch (...) {
        return QCoreApplication::translate("MainWindow", "The command failed for an unknown reason.");
    }
}
