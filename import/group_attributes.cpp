/*
 * Lists a group's attribute names, then turns each value into text under its own try, so one
 * OrvikError costs one entry.
 */
#include "import/group_attributes.h"

#include <H5Cpp.h>

#include <QVariant>

#include "import/attribute_value.h"

GroupAttributes readGroupAttributes(const H5::Group& group, const std::string& path) {
    GroupAttributes result;
    result.path = path;
    std::vector<std::string> names;
    try {
        names = attributeNames(group);
    } catch (const OrvikError& e) {
        // names is still empty here, so the loop below adds nothing.
        result.listError = e;
    }
    result.attributes.reserve(names.size());
    for (std::string& name : names) {
        AttributeText attribute;
        attribute.name = std::move(name);
        try {
            attribute.text = attributeToVariant(group, attribute.name).toString().toStdString();
        } catch (const OrvikError& e) {
            attribute.error = e;
        }
        // Reached after a failed read too, so entries match names in order.
        result.attributes.push_back(std::move(attribute));
    }
    return result;
}
